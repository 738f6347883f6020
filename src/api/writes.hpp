#pragma once
// Generic writes: catalogue statements that insert, update or delete, alone,
// in batches, from forms, in the fixed plan-update sequence, and the editor
// of two-column relation tables.
#include <string>

#include "app/context.hpp"
#include "http/context.hpp"

namespace api {

// POST /authdata/PostDataByName
void PostDataByName(app::AppContext& ctx, http::Context& c);
// POST /thi/PostDataByName, /customreport/PostDataByName: without a token,
// limited to [server] TokenFreeStatements when set.
void PostDataByNameThi(app::AppContext& ctx, http::Context& c);
// POST /authdata/PostDataByNames: independent statements, a result per name.
void PostDataByNames(app::AppContext& ctx, http::Context& c);
// POST /authdata/PostDataByNameForm
void PostDataByNameForm(app::AppContext& ctx, http::Context& c);
// POST /authdata/PostRJSBData: the four plan-update steps for one parameter set.
void PostRJSBData(app::AppContext& ctx, http::Context& c);
// POST /authdata/PostRJSBDatas: the same for several sets, in one transaction.
void PostRJSBDatas(app::AppContext& ctx, http::Context& c);
// POST /authdata/UpdateDataRelation
void UpdateDataRelation(app::AppContext& ctx, http::Context& c);

// The operator text for a duplicate entry under the statements that have one; empty otherwise.
// Tables UpdateDataRelation never edits: the server's own (catalogue, users,
// roles, error texts, provisioning scripts) and [server] ProtectedTables.
bool isProtectedTable(const app::AppContext& ctx, const std::string& table);

std::string duplicateEntryMessage(const std::string& statementName, const std::string& errorText);

}  // namespace api
