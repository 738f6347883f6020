// libFuzzer target: resolving batch parameter values ("@common.x", "@row.k",
// "@result.k", literals) against shared values, a parent row, siblings and
// top-level results.
//
// Input: a JSON document {"value": V, "common": {...}, "parent": {...},
// "siblings": [...], "top": [...]} (missing members are absent scopes), or,
// when the bytes are not JSON, newline-separated pieces the scopes are built
// from, so that raw texts reach the resolver without JSON escaping.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/batch.hpp"
#include "endpoint/request.hpp"

namespace {

using nlohmann::json;

struct Input {
  json value, common = json::object(), top = json::array(), parent, siblings;
  bool hasParent = false, hasSiblings = false;
};

const json* find(const json& doc, const char* key) {
  auto it = doc.find(key);
  return it == doc.end() ? nullptr : &*it;
}

// A piece as a number when it reads as one, else as text.
json scalar(const std::string& piece) {
  json number = json::parse(piece, nullptr, false);
  return number.is_number() ? number : json(piece);
}

Input fromJson(const json& doc) {
  Input in;
  if (!doc.is_object()) {
    in.value = doc;
    return in;
  }
  if (auto v = find(doc, "value")) in.value = *v;
  if (auto v = find(doc, "common")) in.common = *v;
  if (auto v = find(doc, "top")) in.top = *v;
  if (auto v = find(doc, "parent")) in.parent = *v, in.hasParent = true;
  if (auto v = find(doc, "siblings")) in.siblings = *v, in.hasSiblings = true;
  return in;
}

// value \n commonKey \n commonValue \n column \n columnValue \n resultName \n key \n keyValue
Input fromPieces(const std::string& bytes) {
  std::vector<std::string> p;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = bytes.find('\n', start);
    p.push_back(bytes.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  p.resize(8);
  Input in;
  in.value = p[0];
  in.common = {{p[1], p[2]}};
  in.parent = {{p[3], scalar(p[4])}};
  in.hasParent = true;
  in.siblings = json::array({{{"resultname", p[5]}, {"resultmaps", json::array({{{p[6], scalar(p[7])}}})}}});
  in.hasSiblings = true;
  in.top = json::array({{{"resultname", p[5]}, {"resultmaps", {{p[6], p[7]}}}}});
  return in;
}

void resolve(const json* value, const Input& in) {
  const api::Scope top{in.common, in.top};
  const api::Scope child{in.common, in.top, in.hasParent ? &in.parent : nullptr,
                         in.hasSiblings ? &in.siblings : nullptr};
  for (const api::Scope* scope : {&top, &child}) {
    const std::string text = api::resolveValue(value, *scope);
    // A text without a "." names nothing: it is bound as it is.
    if (value && value->is_string() && value->get_ref<const std::string&>().find('.') == std::string::npos &&
        text != value->get_ref<const std::string&>()) {
      std::fprintf(stderr, "literal %s resolved to %s\n", value->dump().c_str(), text.c_str());
      std::abort();
    }
  }
}

void textsOf(const json& value) {
  (void)api::interfacetostring(value);
  if (value.is_structured()) {
    for (const json& element : value) (void)api::interfacetostring(element);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto doc = endpoint::parseJson(bytes);
  const Input in = doc ? fromJson(*doc) : fromPieces(bytes);

  resolve(nullptr, in);
  resolve(&in.value, in);
  // As a "parammaps" object: every member is resolved on its own.
  if (in.value.is_object()) {
    for (const json& member : in.value) resolve(&member, in);
  }
  textsOf(in.value);
  textsOf(in.parent);
  for (const json* results : {&in.siblings, &in.top}) {
    if (!results->is_array()) continue;
    for (const json& entry : *results) {
      if (auto maps = entry.is_object() ? find(entry, "resultmaps") : nullptr) {
        textsOf(*maps);
        if (maps->is_array() && !maps->empty()) textsOf((*maps)[0]);
      }
    }
  }
  return 0;
}
