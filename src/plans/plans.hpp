#pragma once
// Loading plans: loads and their plan lines for the standing plan and for
// single days, automatic generation from the pens' open demand, the drop-plan
// view and hand edits of lines. Every handler here is a POST route of /authdata.
#include "app/context.hpp"
#include "http/context.hpp"

namespace plans {

// Loads added by hand, re-attributed and renumbered.
void AddLpplan(app::AppContext& ctx, http::Context& c);
void AddLpplanDay(app::AppContext& ctx, http::Context& c);
void UpdateLpplan(app::AppContext& ctx, http::Context& c);
void UpdateTrains(app::AppContext& ctx, http::Context& c);
void UpdateTrainsDay(app::AppContext& ctx, http::Context& c);

// Loads for the open demand, then lines spreading the demand over the loads.
void Autogeneration(app::AppContext& ctx, http::Context& c);

// Loads with their lines, and formulas with their open pen demand.
void GetSpillage(app::AppContext& ctx, http::Context& c);
void GetSpillageDay(app::AppContext& ctx, http::Context& c);

// Lines of one load listed, deleted, and replaced by others.
void GetLpplandtl(app::AppContext& ctx, http::Context& c);
void GetLpplandtlDay(app::AppContext& ctx, http::Context& c);
void DelLpplandtl(app::AppContext& ctx, http::Context& c);
void DelLpplandtlDay(app::AppContext& ctx, http::Context& c);
void RestoreLpplandtl(app::AppContext& ctx, http::Context& c);
void RestoreLpplandtlDay(app::AppContext& ctx, http::Context& c);

}  // namespace plans
