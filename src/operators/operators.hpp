#pragma once
// Operator accuracy: how well each mixer operator loads. A load's operator
// is the employee logged in on its mixer's terminal when the load was
// executed; the figures are those of the load's ingredient lines, per
// operator over a date range (the ranking) and for one operator per period,
// feed and week (the detail). POST routes of /authdata, JSON or a workbook.
#include "endpoint/pipeline.hpp"

namespace operators {

// {"operators": [rows ranked by share within tolerance]}
endpoint::Result GetOperatorRanking(endpoint::Request& r);
// {"operator": totals, "periods": [...], "feeds": [...], "weeks": [...]} of one operator.
endpoint::Result GetOperatorDetail(endpoint::Request& r);

}  // namespace operators
