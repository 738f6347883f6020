// A stand-in for the partner farm-management platform, to try the master-data
// pull and the feeding-record push on the demo farm: it answers the five pulls
// with the demo's pens, feed categories, feeds and one formula, accepts every
// push, and prints each request it receives.
//   build/tmrd-partner-stub [PORT]     (default 18090, the demo's BOVISURL)
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using nlohmann::json;

// Wraps a payload in the success envelope: status 0 here, against status 1 in the fallback reply
// of masterData.
json answer(json data) { return {{"status", 0}, {"message", "ok"}, {"data", std::move(data)}}; }

json masterData(const std::string& kind) {
  // One fixed time serves as both createdAt and modifiedAt of every row, so repeated pulls return
  // identical data.
  const std::string stamp = "2026-01-01 00:00:00";
  // The class names must match those in getMaterial and getFormula, which refer to a category by
  // its name and not by its id.
  if (kind == "getMaterialCategory") {
    return answer({{{"feedclassName", "粗饲料"}, {"feedclassId", "C01"}, {"createdAt", stamp}, {"modifiedAt", stamp}},
                   {{"feedclassName", "精饲料"}, {"feedclassId", "C02"}, {"createdAt", stamp}, {"modifiedAt", stamp}}});
  }
  if (kind == "getCowCategory") {
    return answer({{{"cowClassCode", "L"}, {"cowClassName", "泌乳牛"}, {"createdAt", stamp}, {"modifiedAt", stamp}},
                   {{"cowClassCode", "D"}, {"cowClassName", "干奶牛"}, {"createdAt", stamp}, {"modifiedAt", stamp}}});
  }
  if (kind == "getDorm") {  // every demo pen: a pen left out would end disabled
    json pens = json::array();
    // Codes run from B001 to B040, four characters and the terminator, which fit in the 8-byte
    // buffer. The head count cycles with the pen number between 80 and 110: pen 1 has 85, pen 6
    // has 110 and pen 7 is back at 80.
    for (int i = 1; i <= 40; ++i) {
      char code[8];
      std::snprintf(code, sizeof code, "B%03d", i);
      pens.push_back({{"penId", code},
                      {"penName", std::to_string(i) + "号牛舍"},
                      {"cowCount", 80 + i % 7 * 5},
                      {"ccountRatio", "100%"},
                      {"createdAt", stamp},
                      {"modifiedAt", stamp}});
    }
    json reply = answer(std::move(pens));
    // Only this reply carries these two extra members beside the common envelope; the first is a
    // text and the second a number.
    reply["returnCode"] = "0";
    reply["messageType"] = 1;
    return reply;
  }
  // Quantities are sent as texts, not JSON numbers. The dry matter of F04 is "~", which does not
  // parse as a number, while the formula below gives the same feed 0.86.
  if (kind == "getMaterial") {
    return answer({{{"fId", "F01"},
                    {"fName", "玉米青贮"},
                    {"feedclassName", "粗饲料"},
                    {"dryMatter", "0.3"},
                    {"price", "0.48"},
                    {"autoChange", "0"},
                    {"allowDev", "3"},
                    {"createdAt", stamp},
                    {"modifiedAt", stamp}},
                   {{"fId", "F04"},
                    {"fName", "压片玉米"},
                    {"feedclassName", "精饲料"},
                    {"dryMatter", "~"},
                    {"price", "2.7"},
                    {"autoChange", "0"},
                    {"allowDev", "1.5"},
                    {"createdAt", stamp},
                    {"modifiedAt", stamp}}});
  }
  // One formula with its feeds nested in feedList. Their fId values repeat those of getMaterial,
  // so a feed renamed there must be renamed here too.
  if (kind == "getFormula") {
    return answer({{{"ftId", "T01"},
                    {"ftName", "高产牛配方"},
                    {"createdAt", stamp},
                    {"modifiedAt", stamp},
                    {"feedList",
                     {{{"fId", "F01"},
                       {"fName", "玉米青贮"},
                       {"dryMatter", "0.3"},
                       {"fodderWeight", "25"},
                       {"mixNo", "1"},
                       {"recipeCost", "12"},
                       {"feedclassName", "粗饲料"},
                       {"allowableError", "3"},
                       {"autosecond", "60"}},
                      {{"fId", "F04"},
                       {"fName", "压片玉米"},
                       {"dryMatter", "0.86"},
                       {"fodderWeight", "6"},
                       {"mixNo", "2"},
                       {"recipeCost", "16"},
                       {"feedclassName", "精饲料"},
                       {"allowableError", "1.5"},
                       {"autosecond", ""}}}}}});
  }
  // An unknown kind is reported inside the JSON only; the HTTP status is not set to an error.
  return {{"status", 1}, {"message", "unknown request " + kind}};
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 18090;
  httplib::Server server;
  // The pattern allows no further slash after the prefix, so the text behind the last slash is the
  // whole request kind.
  server.Post(R"(/bovis-cow/api/tmr/\w+)", [](const httplib::Request& request, httplib::Response& response) {
    const std::string kind = request.path.substr(request.path.rfind('/') + 1);
    std::printf("%s %s\n", request.method.c_str(), request.path.c_str());
    // A push is told from a pull by its multipart field "formData", not by its path, so any kind
    // is accepted as a push once that field is present.
    if (request.has_file("formData")) {  // a push: the record is printed and accepted
      std::printf("  formData %s\n", request.get_file_value("formData").content.c_str());
      response.set_content(json{{"status", 0}, {"message", "ok"}}.dump(), "application/json");
    } else {
      std::printf("  body %s\n", request.body.c_str());
      response.set_content(masterData(kind).dump(), "application/json");
    }
    // Stdout is block-buffered when it goes to a pipe or a file; without the flush, requests would
    // show up late.
    std::fflush(stdout);
  });
  std::printf("partner platform stand-in on http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  // listen blocks while the server runs, so the banner has to be printed before it. It returns
  // false when the port cannot be bound, and the program then exits with 1.
  return server.listen("127.0.0.1", port) ? 0 : 1;
}
