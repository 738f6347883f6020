#pragma once
// A further farm's database created from the schema script kept in sql_new,
// and a small echo endpoint.
#include <string>
#include <vector>

#include "core/context_fwd.hpp"
#include "endpoint/pipeline.hpp"

namespace api {

// POST /authdata/Testpartitions
endpoint::Result Testpartitions(endpoint::Request& r);
// POST /authdata/testdata
endpoint::Result TestData(endpoint::Request& r);

// The pieces of a script cut at every ";", blank pieces left out.
std::vector<std::string> scriptPieces(const std::string& script);

}  // namespace api
