#pragma once
// Ration judgement: what a cow group needs against what its formula supplied
// on average over a range of days. POST routes of /authdata.
#include "endpoint/pipeline.hpp"

namespace nutrition {

// One cow group: 21 entries, one per nutrient slot.
endpoint::Result GETNurJudge(endpoint::Request& r);
// Every pen fed a formula in the range, each with its own requirement.
endpoint::Result GETNurJudgeRport(endpoint::Request& r);

}  // namespace nutrition
