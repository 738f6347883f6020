#pragma once
// Loading plans: loads and their plan lines for the standing plan and for
// single days, automatic generation from the pens' open demand, the drop-plan
// view and hand edits of lines. Every handler here is a POST route of /authdata.
#include "endpoint/pipeline.hpp"

namespace plans {

// Loads added by hand, re-attributed and renumbered.
endpoint::Result AddLpplan(endpoint::Request& r);
endpoint::Result AddLpplanDay(endpoint::Request& r);
endpoint::Result UpdateLpplan(endpoint::Request& r);
endpoint::Result UpdateTrains(endpoint::Request& r);
endpoint::Result UpdateTrainsDay(endpoint::Request& r);

// Loads for the open demand, then lines spreading the demand over the loads.
endpoint::Result Autogeneration(endpoint::Request& r);

// Loads with their lines, and formulas with their open pen demand.
endpoint::Result GetSpillage(endpoint::Request& r);
endpoint::Result GetSpillageDay(endpoint::Request& r);

// Lines of one load listed, deleted, and replaced by others.
endpoint::Result GetLpplandtl(endpoint::Request& r);
endpoint::Result GetLpplandtlDay(endpoint::Request& r);
endpoint::Result DelLpplandtl(endpoint::Request& r);
endpoint::Result DelLpplandtlDay(endpoint::Request& r);
endpoint::Result RestoreLpplandtl(endpoint::Request& r);
endpoint::Result RestoreLpplandtlDay(endpoint::Request& r);

}  // namespace plans
