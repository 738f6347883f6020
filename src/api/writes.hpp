#pragma once
// Generic writes: catalogue statements that insert, update or delete, alone,
// in batches, from forms, in the fixed plan-update sequence, and the editor
// of two-column relation tables.
#include <string>

#include "core/context_fwd.hpp"
#include "http/context.hpp"

namespace api {

// POST /authdata/PostDataByName
void PostDataByName(core::AppContext& ctx, http::Context& c);
// POST /thi/PostDataByName, /customreport/PostDataByName: without a token,
// limited to [server] TokenFreeStatements when set.
void PostDataByNameThi(core::AppContext& ctx, http::Context& c);
// POST /authdata/PostDataByNames: independent statements, a result per name.
void PostDataByNames(core::AppContext& ctx, http::Context& c);
// POST /authdata/PostDataByNameForm
void PostDataByNameForm(core::AppContext& ctx, http::Context& c);
// POST /authdata/PostRJSBData: the four plan-update steps for one parameter set.
void PostRJSBData(core::AppContext& ctx, http::Context& c);
// POST /authdata/PostRJSBDatas: the same for several sets, in one transaction.
void PostRJSBDatas(core::AppContext& ctx, http::Context& c);
// POST /authdata/UpdateDataRelation
void UpdateDataRelation(core::AppContext& ctx, http::Context& c);

// The operator text for a duplicate entry under the statements that have one; empty otherwise.
// Tables UpdateDataRelation never edits: the server's own (catalogue, users,
// roles, error texts, provisioning scripts) and [server] ProtectedTables.
bool isProtectedTable(const core::AppContext& ctx, const std::string& table);

std::string duplicateEntryMessage(const std::string& statementName, const std::string& errorText);

}  // namespace api
