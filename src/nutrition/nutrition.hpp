#pragma once
// Ration judgement: what a cow group needs against what its formula supplied
// on average over a range of days. POST routes of /authdata.
#include "core/context_fwd.hpp"
#include "http/context.hpp"

namespace nutrition {

// One cow group: 21 entries, one per nutrient slot.
void GETNurJudge(core::AppContext& ctx, http::Context& c);
// Every pen fed a formula in the range, each with its own requirement.
void GETNurJudgeRport(core::AppContext& ctx, http::Context& c);

}  // namespace nutrition
