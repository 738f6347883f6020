#pragma once
// Generic writes: catalogue statements that insert, update or delete, alone,
// in batches, from forms, in the fixed plan-update sequence, and the editor
// of two-column relation tables.
#include <string>

#include "core/context_fwd.hpp"
#include "endpoint/pipeline.hpp"

namespace api {

// POST /authdata/PostDataByName
endpoint::Result PostDataByName(endpoint::Request& r);
// POST /thi/PostDataByName, /customreport/PostDataByName: without a token,
// limited to [server] TokenFreeStatements.
endpoint::Result PostDataByNameThi(endpoint::Request& r);
// POST /authdata/PostDataByNames: independent statements, a result per name.
endpoint::Result PostDataByNames(endpoint::Request& r);
// POST /authdata/PostDataByNameForm
endpoint::Result PostDataByNameForm(endpoint::Request& r);
// POST /authdata/PostRJSBData: the four plan-update steps for one parameter set.
endpoint::Result PostRJSBData(endpoint::Request& r);
// POST /authdata/PostRJSBDatas: the same for several sets, in one transaction.
endpoint::Result PostRJSBDatas(endpoint::Request& r);
// POST /authdata/UpdateDataRelation
endpoint::Result UpdateDataRelation(endpoint::Request& r);

// The operator text for a duplicate entry under the statements that have one; empty otherwise.
// Tables UpdateDataRelation never edits: the server's own (catalogue, users,
// roles, error texts, provisioning scripts) and [server] ProtectedTables.
bool isProtectedTable(const core::AppContext& ctx, const std::string& table);

std::string duplicateEntryMessage(const std::string& statementName, const std::string& errorText);

}  // namespace api
