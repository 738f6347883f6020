#pragma once
// Generic writes: catalogue statements that insert, update or delete, alone,
// in batches, from forms, in the fixed plan-update sequence, and the editor
// of two-column relation tables.
#include <string>

#include "http/context.hpp"

namespace api {

// POST /authdata/PostDataByName, /thi/PostDataByName, /customreport/PostDataByName
void PostDataByName(http::Context& c);
// POST /authdata/PostDataByNames: independent statements, a result per name.
void PostDataByNames(http::Context& c);
// POST /authdata/PostDataByNameForm
void PostDataByNameForm(http::Context& c);
// POST /authdata/PostRJSBData: the four plan-update steps for one parameter set.
void PostRJSBData(http::Context& c);
// POST /authdata/PostRJSBDatas: the same for several sets, in one transaction.
void PostRJSBDatas(http::Context& c);
// POST /authdata/UpdateDataRelation
void UpdateDataRelation(http::Context& c);

// The operator text for a duplicate entry under the statements that have one; empty otherwise.
std::string duplicateEntryMessage(const std::string& statementName, const std::string& errorText);

}  // namespace api
