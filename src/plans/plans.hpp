#pragma once
// Loading plans: loads and their plan lines for the standing plan and for
// single days, automatic generation from the pens' open demand, the drop-plan
// view and hand edits of lines. Every handler here is a POST route of /authdata.
#include "core/context_fwd.hpp"
#include "http/context.hpp"

namespace plans {

// Loads added by hand, re-attributed and renumbered.
void AddLpplan(core::AppContext& ctx, http::Context& c);
void AddLpplanDay(core::AppContext& ctx, http::Context& c);
void UpdateLpplan(core::AppContext& ctx, http::Context& c);
void UpdateTrains(core::AppContext& ctx, http::Context& c);
void UpdateTrainsDay(core::AppContext& ctx, http::Context& c);

// Loads for the open demand, then lines spreading the demand over the loads.
void Autogeneration(core::AppContext& ctx, http::Context& c);

// Loads with their lines, and formulas with their open pen demand.
void GetSpillage(core::AppContext& ctx, http::Context& c);
void GetSpillageDay(core::AppContext& ctx, http::Context& c);

// Lines of one load listed, deleted, and replaced by others.
void GetLpplandtl(core::AppContext& ctx, http::Context& c);
void GetLpplandtlDay(core::AppContext& ctx, http::Context& c);
void DelLpplandtl(core::AppContext& ctx, http::Context& c);
void DelLpplandtlDay(core::AppContext& ctx, http::Context& c);
void RestoreLpplandtl(core::AppContext& ctx, http::Context& c);
void RestoreLpplandtlDay(core::AppContext& ctx, http::Context& c);

}  // namespace plans
