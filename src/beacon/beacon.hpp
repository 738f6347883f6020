#pragma once
// Beacon positioning: at surveyed points (x, y) the signal strengths (RSSI) of
// fixed beacons are kept as fingerprints; a tag's position is estimated as the
// average of the points whose fingerprints lie closest to its readings. Public
// routes, present only when [comm] PortName names the receiver's serial port.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "beacon/reader.hpp"
#include "db/session.hpp"
#include "endpoint/pipeline.hpp"

namespace beacon {

// GET, POST /comm/:id/:x/:y/: surveys the point (x, y) with a frame of device id.
endpoint::Result ProcessHttp(Reader& reader, endpoint::Request& r);
// GET, POST /cps/:id/:limit: stores a tag's readings from a frame of device id
// and estimates its position from the `limit` closest points.
endpoint::Result ProcessHttpCPS(Reader& reader, endpoint::Request& r);

// Records the point, then its fingerprint from the frame (hexadecimal text),
// each statement committed on its own: "成功保存", or "没有收到数据" for a
// frame without readings. The failure is the database's or why the frame was
// refused.
std::expected<std::string, endpoint::Failure> saveData(db::Session& own, const std::string& frame, int64_t x,
                                                       int64_t y);

// Stores the tag's readings from the frame, then answers the page object of
// the estimate ({"list": [{"X", "Y"}], "total": 1, ...}), or "没有收到数据"
// for a frame without readings.
std::expected<nlohmann::json, endpoint::Failure> savePointData(db::Session& own, const std::string& frame,
                                                               int64_t limit);

}  // namespace beacon
