// The two positioning routes: a frame from the receiver, then its readings
// stored as a point's fingerprint or as a tag's readings, each statement
// committed on its own (readings stored before a failure stay).
#include <charconv>

#include "beacon/beacon.hpp"
#include "beacon/frames.hpp"
#include "core/context.hpp"
#include "endpoint/executors.hpp"
#include "http/envelope.hpp"

namespace beacon {

// Named one by one: a frame's Bytes (frames.hpp) are not the endpoint's answer of that name.
using endpoint::Envelope;
using endpoint::Failure;
using endpoint::Params;
using endpoint::Request;
using endpoint::Result;
namespace {

using nlohmann::json;

// When the insert meets a unique key, the existing row is updated in place, so its id and the
// fingerprints that refer to it stay valid.
constexpr const char* insertPoint =
    "INSERT INTO `cps_m` (`barid`, `x`, `y`) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE barid = ?";
// The point's id is looked up by its coordinates, so the row in cps_m must exist before this runs.
// The RSSI is bound twice, once for the insert and once for the update.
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

std::expected<int64_t, Failure> integerParam(const Request& r, const std::string& name) {
  const std::string text = r.param(name);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(Failure::validation(name + " is no integer: " + text));
  }
  return value;
}

// The frame of the request's device. A request turned away because the
// receiver is busy got no frame in time either: it is answered "超时" at once.
std::expected<std::string, Failure> frameOf(Reader& reader, int64_t device) {
  auto frame = reader.exchange(device);
  if (!frame) {
    return std::unexpected(
        Failure::external(frame.error().kind == ReadFailure::Failed ? frame.error().reason : timedOut));
  }
  return std::move(*frame);
}

}  // namespace

std::expected<std::string, Failure> saveData(db::Session& own, const std::string& frame, int64_t x, int64_t y) {
  if (auto point = endpoint::ExecQuery(own, insertPoint, {barid, x, y, barid}); !point) {
    return std::unexpected(Failure::database(point.error()));
  }
  const Bytes bytes = decodeHex(frame);
  auto readings = readingsOf(bytes);
  if (!readings) return std::unexpected(Failure::validation(readings.error()));
  for (const Reading& r : *readings) {
    const Params params{x, y, int64_t{r.beacon}, int64_t{r.rssi}, int64_t{r.rssi}};
    if (auto stored = endpoint::ExecQuery(own, insertFingerprint, params); !stored) {
      return std::unexpected(Failure::database(stored.error()));
    }
  }
  return readings->empty() ? noReadings : saved;
}

std::expected<json, Failure> savePointData(db::Session& own, const std::string& frame, int64_t limit) {
  const Bytes bytes = decodeHex(frame);
  auto tag = tagOf(bytes);
  if (!tag) return std::unexpected(Failure::validation(tag.error()));
  auto readings = readingsOf(bytes);
  if (!readings) return std::unexpected(Failure::validation(readings.error()));
  for (const Reading& r : *readings) {
    const Params params{*tag, int64_t{r.beacon}, int64_t{r.rssi}, int64_t{r.rssi}};
    if (auto stored = endpoint::ExecQuery(own, insertTagReading, params); !stored) {
      return std::unexpected(Failure::database(stored.error()));
    }
  }
  if (readings->empty()) return noReadings;
  auto page = endpoint::QueryByMap(own, estimate, 0, 0, {*tag, limit});
  if (!page) return std::unexpected(Failure::database(page.error()));
  return std::move(*page);
}

Result ProcessHttp(Reader& reader, Request& r) {
  auto device = integerParam(r, "id");
  auto x = integerParam(r, "x");
  auto y = integerParam(r, "y");
  if (!device) return std::unexpected(device.error());
  if (!x) return std::unexpected(x.error());
  if (!y) return std::unexpected(y.error());
  auto frame = frameOf(reader, *device);
  if (!frame) return std::unexpected(frame.error());
  auto stored = saveData(r.session, *frame, *x, *y);
  if (!stored) return std::unexpected(stored.error());
  return Envelope{200, http::e::SUCCESS, *stored};
}

Result ProcessHttpCPS(Reader& reader, Request& r) {
  auto device = integerParam(r, "id");
  auto limit = integerParam(r, "limit");
  if (!device) return std::unexpected(device.error());
  if (!limit) return std::unexpected(limit.error());
  auto frame = frameOf(reader, *device);
  if (!frame) return std::unexpected(frame.error());
  auto located = savePointData(r.session, *frame, *limit);
  if (!located) return std::unexpected(located.error());
  return Envelope{200, http::e::SUCCESS, std::move(*located)};
}

}  // namespace beacon
