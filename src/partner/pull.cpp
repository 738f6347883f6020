// The master-data pull: feed categories, cow categories, pens, feeds and
// formulas fetched from the partner platform and merged into this farm's
// tables, each kind in a transaction of its own.
#include <map>
#include <set>

#include "core/context.hpp"
#include "db/session.hpp"
#include "endpoint/request.hpp"
#include "host/logging.hpp"
#include "http/envelope.hpp"
#include "partner/outbound.hpp"
#include "partner/partner.hpp"
#include "partner/platform.hpp"
#include "shapes/rows.hpp"

namespace partner {

using namespace endpoint;  // the toolkit every endpoint is written with
namespace {

using nlohmann::json;
using Done = std::expected<void, db::Error>;

// An item's field as text: numbers in their JSON form, null or missing as "".
std::string field(const json& item, const char* key) {
  // A text comes back without its quotes and a number as written in JSON: 12 becomes "12". An item
  // that is not an object has no fields, so each key gives "".
  const auto found = item.find(key);
  if (found == item.end() || found->is_null()) return "";
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// What every step works with: the session of its transaction and the pasture pulled for.
struct Step {
  core::AppContext& ctx;
  db::Session& session;
  const std::string& pastureid;

  Done exec(const char* sql, const Params& params) const {
    auto done = session.execRepeated(sql, params);  // prepared once per kind, run for every item
    if (!done) return std::unexpected(done.error());
    return {};
  }
  // The items that are new, or whose "modifiedAt" differs from the stamp
  // (backup2) of the pasture's row of the same name: unchanged ones are skipped.
  std::expected<std::vector<const json*>, db::Error> changed(const char* storedStamps, const json& data,
                                                             const char* nameKey) const {
    const Params params{pastureid};
    auto rows = session.query(storedStamps, params, db::Delivery::Text);
    if (!rows) return std::unexpected(rows.error());
    std::map<std::string, std::string> stamps;
    // Keyed by name, not by the platform's id; if two rows share a name, the last one read
    // decides.
    for (const auto& row : rows->rows) stamps[shapes::textOf(row[1])] = shapes::textOf(row[0]);
    std::vector<const json*> items;
    for (const json& item : data) {
      auto known = stamps.find(field(item, nameKey));
      // The queries give '-1' for a row without a stamp. An item without "modifiedAt" reads as "",
      // so it differs from '-1' and is merged once; the merge stores "" as the stamp, and the next
      // pull skips it. The pointers returned refer into data, which must stay alive and unmodified
      // while they are used.
      if (known == stamps.end() || known->second != field(item, "modifiedAt")) items.push_back(&item);
    }
    return items;
  }
};

// A number the platform leaves empty counts as 0 (a column of numbers takes no empty text).
std::string orZero(const std::string& text) { return text.empty() ? "0" : text; }
// Dry matter counts as 0 also when the platform writes "~".
std::string figure(const std::string& text) { return text == "~" ? "0" : orZero(text); }
bool given(const std::string& text) { return !text.empty() && text != "~"; }

Done feedCategories(const Step& s, const json& data) {
  for (const json& item : data) {
    const std::string id = field(item, "feedclassId");
    // The fixed grouping, sort and enable values apply to a new row only. A category already here
    // keeps them and its name; just the two columns holding the platform's id are refreshed.
    if (auto done = s.exec(
            "insert into feedclass(id,pastureid,fcname,fccode,backup1,bigfeedclassid,bigfeedclassname,sort,`enable`) "
            "values(?,?,?,?,?,?,?,?,?) ON DUPLICATE KEY UPDATE fccode=?,backup1=?",
            {s.ctx.newId(), s.pastureid, field(item, "feedclassName"), id, id, int64_t{3}, std::string("精粗各半"),
             int64_t{0}, int64_t{1}, id, id});
        !done) {
      return done;
    }
  }
  return {};
}

Done cowCategories(const Step& s, const json& data) {
  for (const json& item : data) {
    const std::string code = field(item, "cowClassCode");
    // An existing cow category takes over the code alone; its name and backup1 stay as they are.
    if (auto done = s.exec("insert into cowclass(id,pastureid,classcode,backup1,classname) values(?,?,?,?,?)  "
                           "ON DUPLICATE KEY UPDATE classcode=?",
                           {s.ctx.newId(), s.pastureid, code, code, field(item, "cowClassName"), code});
        !done) {
      return done;
    }
  }
  return {};
}

// A pen's demand follows its new head count: the formula's weight for the
// counted cows (lines marked islockcount by head, the rest by the ratio of
// counted cows when the pasture's isLockCount is set), then its shift details.
constexpr const char* recomputeFeedp = R"sql(
UPDATE feedp fp SET fp.ftweight = IFNULL(
  IF(IFNULL((SELECT inforvalue FROM sysopt WHERE sysopt.pastureid = fp.pastureid AND inforname = 'isLockCount'), 0) = 0,
     IFNULL((SELECT SUM(fweight) FROM ftdetail WHERE ftdetail.ftid = fp.ftid), 0) * fp.ccountratio,
     IFNULL((SELECT SUM(fweight) FROM ftdetail WHERE ftdetail.ftid = fp.ftid AND islockcount = 0), 0) * fp.ccountratio
       + IFNULL((SELECT SUM(fweight) FROM ftdetail WHERE ftdetail.ftid = fp.ftid AND islockcount = 1), 0) * fp.ccount),
  0)
WHERE fp.pastureid = ? AND fp.barid = (SELECT id FROM bar WHERE pastureid = ? AND bname = ? LIMIT 1))sql";
// Reads the ftweight that recomputeFeedp has just stored, so it has to run after it.
constexpr const char* recomputeFeedweight = R"sql(
UPDATE feedp SET feedweight = ftweight + supplyweight
WHERE pastureid = ? AND barid = (SELECT id FROM bar WHERE pastureid = ? AND bname = ? LIMIT 1))sql";
// A pen without demand (no cows) has no supplement rate rather than a division by zero.
constexpr const char* recomputeFpdetail = R"sql(
UPDATE fpdetail fd JOIN feedp fp ON fp.barid = fd.barid AND fp.pastureid = fd.pastureid
SET fd.ccountradio = fp.ratio, fd.cowcount = fp.ccount, fd.weight = fp.feedweight * fd.tratio / 100,
    fd.ptsrate = IFNULL(fp.supplyweight / NULLIF(fp.feedweight, 0), 0)
WHERE fd.pastureid = ? AND fd.barid = (SELECT id FROM bar WHERE pastureid = ? AND bname = ? LIMIT 1))sql";
// ccountratio is the head count scaled by a percentage: 50 cows at a ratio of 80 give 40. The
// platform's ratio counts for a new row only. An existing row keeps its own, so a stored 90 with
// 60 cows received gives 54, whatever ratio was sent.
constexpr const char* insertFeedp = R"sql(
INSERT INTO feedp (id, pastureid, barid, barname, ccount, ratio, ccountratio)
VALUES (?, ?, (SELECT id FROM bar WHERE pastureid = ? AND bname = ? LIMIT 1), ?, ?, ?, ? * ? / 100)
ON DUPLICATE KEY UPDATE barname = VALUES(barname), ccount = VALUES(ccount), ccountratio = ratio * VALUES(ccount) / 100)sql";

Done pens(const Step& s, const json& data) {
  const Params byPasture{s.pastureid};
  auto stored = s.session.query("SELECT ifnull(backup2,'-1')backup2,bname  FROM bar WHERE  pastureid = ?", byPasture,
                                db::Delivery::Text);
  if (!stored) return std::unexpected(stored.error());
  std::set<std::string> existing;
  for (const auto& row : stored->rows) existing.insert(shapes::textOf(row[1]));
  // Disabled pens become 2 for the length of the step, all others 0; a pen
  // received goes back to its state, a new one is enabled, the rest stay 0.
  if (auto done = s.exec("update bar set enable = 2 where pastureid = ? and enable = 0", {s.pastureid}); !done)
    return done;
  if (auto done = s.exec("update bar set enable = 0 where pastureid = ? and enable < 2", {s.pastureid}); !done)
    return done;
  logging::Info("GetDorm feedpData:", excerpt(data.dump(), 4096));
  for (const json& item : data) {
    const std::string penId = field(item, "penId");
    const std::string name = field(item, "penName");
    const std::string modified = field(item, "modifiedAt");
    const int64_t id = s.ctx.newId();
    if (auto done = s.exec("insert into bar(id,pastureid,bcode,backup1,backup2,bname,enable)  values(?,?,?,?,?,?,1) "
                           "ON DUPLICATE KEY UPDATE bcode=?,backup2=?,enable=if(enable = 2,0,1)",
                           {id, s.pastureid, penId, penId, modified, name, penId, modified});
        !done) {
      return done;
    }
    const std::string count = orZero(field(item, "cowCount"));
    std::string ratio = field(item, "ccountRatio");
    std::erase(ratio, '%');
    ratio = orZero(ratio);
    if (auto done = s.exec(insertFeedp, {id, s.pastureid, s.pastureid, name, name, count, ratio, ratio, count});
        !done) {
      return done;
    }
    if (!existing.contains(name)) continue;
    const Params pen{s.pastureid, s.pastureid, name};
    for (const char* sql : {recomputeFeedp, recomputeFeedweight, recomputeFpdetail}) {
      if (auto done = s.exec(sql, pen); !done) return done;
    }
    if (auto done = s.exec("call updateLPPbyFPChange((select id from bar where pastureid=? and bname=?),?)",
                           {s.pastureid, name, s.pastureid});
        !done) {
      return done;
    }
  }
  return s.exec("update bar set enable = 0 where pastureid = ? and enable = 2", {s.pastureid});
}

// The category is found by name among the rows in feedclass, so categories have to be merged
// before feeds; a name without a match leaves fclassid NULL. The last two parameters are flags
// that decide whether an existing row takes the new price and dry matter.
constexpr const char* insertFeed = R"sql(
INSERT INTO feed (id, pastureid, feedcode, backup1, backup2, fname, fclass, fclassid, uprice, dry)
VALUES (?, ?, ?, ?, ?, ?, ?, (SELECT id FROM feedclass WHERE pastureid = ? AND fcname = ? LIMIT 1), ?, ?)
ON DUPLICATE KEY UPDATE feedcode = VALUES(feedcode), backup2 = VALUES(backup2), fname = VALUES(fname),
  fclass = VALUES(fclass), fclassid = VALUES(fclassid), uprice = IF(?, VALUES(uprice), uprice),
  dry = IF(?, VALUES(dry), dry))sql";
// Finds the feed by name, so the feed row must be written first. A repeat for the same key moves
// fndate to the present.
constexpr const char* insertFeednur = R"sql(
INSERT INTO feednur (id, pastureid, fid, fname, price, dry, fndate)
VALUES (?, ?, (SELECT id FROM feed WHERE pastureid = ? AND fname = ? LIMIT 1), ?, ?, ?, NOW())
ON DUPLICATE KEY UPDATE price = VALUES(price), dry = VALUES(dry), fndate = NOW())sql";

Done feeds(const Step& s, const json& data) {
  auto changed = s.changed("SELECT ifnull(backup2,'-1')backup2,fname  FROM feed WHERE  pastureid = ?", data, "fName");
  if (!changed) return std::unexpected(changed.error());
  for (const json* feed : *changed) {
    const json& item = *feed;
    const std::string name = field(item, "fName");
    const std::string modified = field(item, "modifiedAt");
    const std::string code = field(item, "fId");
    const std::string category = field(item, "feedclassName");
    const std::string price = field(item, "price");
    const std::string dry = field(item, "dryMatter");
    const std::string priceValue = orZero(price);
    const int64_t id = s.ctx.newId();
    if (auto done = s.exec(insertFeed, {id, s.pastureid, code, code, modified, name, category, s.pastureid, category,
                                        priceValue, figure(dry), int64_t{!price.empty()}, int64_t{given(dry)}});
        !done) {
      return done;
    }
    if (auto done = s.exec(insertFeednur, {id, s.pastureid, s.pastureid, name, name, priceValue, figure(dry)}); !done) {
      return done;
    }
  }
  return {};
}

// The feed is found by the platform's id in backup1, which the feed step fills, and the formula by
// its name. Empty seconds are stored as 0 in autosecond, while autosecondname takes the text as it
// is.
constexpr const char* insertFtdetail =
    "insert into ftdetail(id,pastureid,ftid,fid,fname,fweight,sort,autosecond,autosecondname,feedgroup)   "
    "values(?,?,(select id from feedtemplet where pastureid=? and tname=? limit 1), (select id from feed where "
    "pastureid=? and backup1=? limit 1),?,?,?,(if(?='',0,?)),?,?) ";

Done formulas(const Step& s, const json& data) {
  auto changed =
      s.changed("SELECT ifnull(backup2,'-1')backup2,tname  FROM feedtemplet WHERE  pastureid = ?", data, "ftName");
  if (!changed) return std::unexpected(changed.error());
  for (const json* changedFormula : *changed) {
    const json& formula = *changedFormula;
    const std::string name = field(formula, "ftName");
    const std::string modified = field(formula, "modifiedAt");
    const std::string code = field(formula, "ftId");
    if (auto done = s.exec("insert into feedtemplet(id,pastureid,ccid,tcode,backup1,backup2,tname,fttypeid,fttype)  "
                           "values(?,?,null,?,?,?,?,1,'饲喂配方')  ON DUPLICATE KEY UPDATE tcode=?,backup2= ?",
                           {s.ctx.newId(), s.pastureid, code, code, modified, name, code, modified});
        !done) {
      return done;
    }
    // Seconds of mixing set on this farm outlive the platform's: the stored lines are read before they go.
    const Params byName{s.pastureid, name};
    auto stored = s.session.queryRepeated(
        "select id,ftid,fname,fid,fweight,autosecond,autosecondname from ftdetail where ftid=  "
        "(select id from feedtemplet where pastureid=? and tname=? limit 1 )",
        byName, db::Delivery::Text);
    if (!stored) return std::unexpected(stored.error());
    std::map<std::string, std::string> keptSeconds;
    for (const auto& row : stored->rows) {
      const std::string seconds = shapes::textOf(row[5]);
      if (!seconds.empty()) keptSeconds[shapes::textOf(row[2])] = seconds;
    }
    (void)s.exec("delete from ftdetail where ftid=(select id from feedtemplet where pastureid=? and tname=?) ", byName);

    const json& lines =
        formula.contains("feedList") && formula["feedList"].is_array() ? formula["feedList"] : json::array();
    for (const json& line : lines) {
      const std::string feed = field(line, "fName");
      const std::string allowed = field(line, "allowableError");
      (void)s.exec("update feed set allowratio=if(?='',allowratio,?) where pastureid=? and fname=? ",
                   {allowed, allowed, s.pastureid, feed});
      std::string seconds = field(line, "autosecond");
      if (auto kept = keptSeconds.find(feed); kept != keptSeconds.end()) seconds = kept->second;
      if (auto done = s.exec(insertFtdetail, {s.ctx.newId(), s.pastureid, s.pastureid, name, s.pastureid,
                                              field(line, "fId"), feed, orZero(field(line, "fodderWeight")),
                                              orZero(field(line, "mixNo")), seconds, seconds, seconds, feed});
          !done) {
        return done;
      }
      if (auto done = s.exec("call updateFPbyFTChange((select id from feedtemplet where pastureid=? and tname=? "
                             "limit 1),?,(select fttypeid from feedtemplet where pastureid=? and tname=? limit 1))",
                             {s.pastureid, name, s.pastureid, s.pastureid, name});
          !done) {
        return done;
      }
    }
  }
  return {};
}

struct Kind {
  const char* path;
  const char* prefix;  // of the answer when the step fails
  Done (*merge)(const Step&, const json&);
  // Why an empty list fails the step, where merging it would do harm; null: it merges (to nothing).
  const char* whenEmpty = nullptr;
};

// Pens missing from the answer are disabled: the platform's word alone never
// disables every pen, so an empty list is taken for a fault of the platform.
constexpr Kind kinds[] = {
    {"/bovis-cow/api/tmr/getMaterialCategory", "饲料分类同步失败：", feedCategories},
    {"/bovis-cow/api/tmr/getCowCategory", "牲畜类别同步失败：", cowCategories},
    {"/bovis-cow/api/tmr/getDorm", "栏舍同步失败：", pens, "the platform answered no pens; no pen was disabled"},
    {"/bovis-cow/api/tmr/getMaterial", "饲料同步失败：", feeds},
    {"/bovis-cow/api/tmr/getFormula", "配方同步失败：", formulas},
};

// One kind fetched and merged in a transaction of its own; the failure, if it failed.
std::expected<void, Failure> pull(Request& r, const Kind& kind, const std::string& pastureid) {
  auto data = fetchMasterData(r.ctx.settings.server, kind.path);
  if (!data) {
    logging::Error("GetDorm", kind.path, data.error());
    return std::unexpected(Failure::external(data.error()));
  }
  if (kind.whenEmpty && data->empty()) {
    logging::Error("GetDorm", kind.path, kind.whenEmpty);
    return std::unexpected(Failure::external(kind.whenEmpty));
  }
  return transaction(r.session, "GetDorm", [&]() -> std::expected<void, Failure> {
    if (auto merged = kind.merge(Step{r.ctx, r.session, pastureid}, *data); !merged) {
      logging::Error("tx.Begin 事务启动失败__error:", merged.error().message);
      return std::unexpected(Failure::database(merged.error()));
    }
    return {};
  });
}

}  // namespace

Result GetDorm(Request& r) {
  if (r.ctx.settings.server.BOVIS != "1") return Envelope{200, http::e::SUCCESS, nullptr};
  logging::Info("GetDorm", http::formatKeys(r.http.keys), r.http.request.remote_addr);
  auto body = readBody(r.http);
  if (!body) return std::unexpected(body.error());
  const std::string pastureid = readText(*body, "pastureid");
  for (const Kind& kind : kinds) {
    if (auto pulled = pull(r, kind, pastureid); !pulled) {
      // Answered behind the prefix of the kind that failed.
      Failure failure = std::move(pulled.error());
      failure.text = kind.prefix + failure.text;
      return std::unexpected(std::move(failure));
    }
  }
  return Envelope{200, http::e::SUCCESS, nullptr};
}

}  // namespace partner
