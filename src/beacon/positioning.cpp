// The two positioning routes: a frame from the receiver, then its readings
// stored as a point's fingerprint or as a tag's readings, each statement
// committed on its own (readings stored before a failure stay).
#include <charconv>
#include <optional>

#include "beacon/beacon.hpp"
#include "beacon/frames.hpp"
#include "core/context.hpp"
#include "endpoint/executors.hpp"
#include "http/envelope.hpp"

namespace beacon {
namespace {

using nlohmann::json;

constexpr const char* insertPoint =
    "INSERT INTO `cps_m` (`barid`, `x`, `y`) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE barid = ?";
constexpr const char* insertFingerprint =
    "INSERT INTO `cps_d`(`pid`,`beaconid`,`rssi`) SELECT (SELECT `id` FROM `cps_m` WHERE `x`=? AND `y`=?),?,?  "
    "ON DUPLICATE KEY UPDATE rssi = ?";
constexpr const char* insertTagReading =
    " INSERT INTO `cps_point`(`tagid`,`beaconid`,`rssi`)  Values( ?, ?, ?)  ON DUPLICATE KEY UPDATE rssi = ?";
// Per surveyed point the sum of absolute RSSI differences over the beacons its
// fingerprint shares with the tag's readings; the average of the `limit`
// points with the smallest sums.
constexpr const char* estimate =
    " SELECT AVG(X) X,AVG(Y) Y FROM  ( SELECT `cps_m`.x,`cps_m`.y, SUM(ABS(`cps_d`.`rssi`-`cps_point`.`rssi`)) absrssi "
    "FROM `cps_d` JOIN `cps_point` ON `cps_d`.`beaconid`=`cps_point`.`beaconid` JOIN `cps_m` ON "
    "`cps_m`.`id`=`cps_d`.`pid` WHERE  `cps_point`.`tagid`= ? GROUP BY `cps_m`.x,`cps_m`.y ORDER BY "
    "SUM(ABS(`cps_d`.`rssi`-`cps_point`.`rssi`)) LIMIT ?) AS d ";

constexpr const char* saved = "成功保存";
constexpr const char* noReadings = "没有收到数据";
constexpr const char* timedOut = "超时";
constexpr int64_t barid = 1;  // every point belongs to the one surveyed area

std::expected<int64_t, std::string> integerParam(const http::Context& c, const std::string& name) {
  const std::string text = c.param(name);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::unexpected(name + " is no integer: " + text);
  return value;
}

void fail(http::Context& c, const std::string& why) { http::Response(c, 200, http::e::ERROR, why); }

// The frame of the request's device, or the failure answered.
std::optional<std::string> frameOf(Reader& reader, http::Context& c, int64_t device) {
  auto frame = reader.exchange(device);
  if (frame) return std::move(*frame);
  fail(c, frame.error().kind == ReadFailure::TimedOut ? timedOut : frame.error().reason);
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> saveData(db::Session& own, const std::string& frame, int64_t x, int64_t y) {
  if (auto point = endpoint::ExecQuery(own, insertPoint, {barid, x, y, barid}); !point) {
    return std::unexpected(point.error().message);
  }
  const Bytes bytes = decodeHex(frame);
  auto readings = readingsOf(bytes);
  if (!readings) return std::unexpected(readings.error());
  for (const Reading& r : *readings) {
    const endpoint::Params params{x, y, int64_t{r.beacon}, int64_t{r.rssi}, int64_t{r.rssi}};
    if (auto stored = endpoint::ExecQuery(own, insertFingerprint, params); !stored) {
      return std::unexpected(stored.error().message);
    }
  }
  return readings->empty() ? noReadings : saved;
}

std::expected<json, std::string> savePointData(db::Session& own, const std::string& frame, int64_t limit) {
  const Bytes bytes = decodeHex(frame);
  auto tag = tagOf(bytes);
  if (!tag) return std::unexpected(tag.error());
  auto readings = readingsOf(bytes);
  if (!readings) return std::unexpected(readings.error());
  for (const Reading& r : *readings) {
    const endpoint::Params params{*tag, int64_t{r.beacon}, int64_t{r.rssi}, int64_t{r.rssi}};
    if (auto stored = endpoint::ExecQuery(own, insertTagReading, params); !stored) {
      return std::unexpected(stored.error().message);
    }
  }
  if (readings->empty()) return noReadings;
  auto page = endpoint::QueryByMap(own, estimate, 0, 0, {*tag, limit});
  if (!page) return std::unexpected(page.error().message);
  return std::move(*page);
}

void ProcessHttp(core::AppContext& ctx, Reader& reader, http::Context& c) {
  auto device = integerParam(c, "id");
  auto x = integerParam(c, "x");
  auto y = integerParam(c, "y");
  if (!device) return fail(c, device.error());
  if (!x) return fail(c, x.error());
  if (!y) return fail(c, y.error());
  auto frame = frameOf(reader, c, *device);
  if (!frame) return;
  db::Session own(ctx.pool);
  auto stored = saveData(own, *frame, *x, *y);
  if (!stored) return fail(c, stored.error());
  http::Response(c, 200, http::e::SUCCESS, *stored);
}

void ProcessHttpCPS(core::AppContext& ctx, Reader& reader, http::Context& c) {
  auto device = integerParam(c, "id");
  auto limit = integerParam(c, "limit");
  if (!device) return fail(c, device.error());
  if (!limit) return fail(c, limit.error());
  auto frame = frameOf(reader, c, *device);
  if (!frame) return;
  db::Session own(ctx.pool);
  auto located = savePointData(own, *frame, *limit);
  if (!located) return fail(c, located.error());
  http::Response(c, 200, http::e::SUCCESS, std::move(*located));
}

}  // namespace beacon
