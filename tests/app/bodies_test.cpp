// Request bodies are held to their route's limit while they are read, however
// they are sent (with a length, in chunks, compressed), and a route's token
// check comes before any byte of its body is read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "host/descriptor.hpp"
#include "support/app_server.hpp"

namespace {

using nlohmann::json;
using testing_support::AppServer;
using namespace std::chrono_literals;

constexpr const char* setup = R"sql(
INSERT INTO apisql (sqlname, sqlstr, params) VALUES ('listNothing', 'SELECT 1 AS one', NULL);
)sql";

constexpr std::size_t mib = std::size_t{1} << 20;

// {"name":"listNothing","pad":"xxx…"} of about `bytes` bytes.
std::string padded(std::size_t bytes) { return json{{"name", "listNothing"}, {"pad", std::string(bytes, 'x')}}.dump(); }

// A loopback connection to the server, read with a 5 s time-out.
class Connection {
 public:
  explicit Connection(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    timeval wait{5, 0};
    setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  bool send(const std::string& data) {
    return connected_ &&
           ::send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // What arrives until `end` has (or the server closes, or 5 s pass).
  std::string readUntil(const std::string& end = {}) {
    std::string answer;
    char buffer[4096];
    while (end.empty() || answer.find(end) == std::string::npos) {
      const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
  }

 private:
  host::Descriptor socket_;
  bool connected_ = false;
};

// Sends `request` on a fresh connection; all that arrives until it closes.
std::string exchange(int port, const std::string& request) {
  Connection c(port);
  return c.send(request) ? c.readUntil() : "not sent";
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Bodies : public testing_support::AppSuite {
 protected:
  static void SetUpTestSuite() {
    start("bodies", setup, [](setting::Settings& s) {
      s.server.TokenFreeStatements = {"listNothing"};
      s.server.BodyMaxSize = 1;     // MiB
      s.app.FileMaxSize = 2 * mib;  // the upload routes take 3 MiB
    });
  }
  static httplib::Headers withToken() { return {{"token", AppServer::token("clerk")}}; }
};

TEST_F(Bodies, CompressedBodiesAreCountedAsTheyInflate) {
  auto client = app->client();
  client.set_compress(true);  // gzip: 2 MiB of padding sends as a few KiB
  auto big = client.Post("/thi/GetDataByName", padded(2 * mib), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(big->body, "413 Payload Too Large");

  auto small = client.Post("/thi/GetDataByName", padded(mib / 2), "application/json");
  ASSERT_TRUE(small);
  EXPECT_EQ(json::parse(small->body)["msg"], "ok") << small->body;
}

TEST_F(Bodies, ChunkedBodiesHaveTheSameLimit) {
  auto sendChunked = [](std::string body) {
    auto sent = std::make_shared<std::size_t>(0);
    return app->client().Post(
        "/thi/GetDataByName",
        [body = std::move(body), sent](std::size_t, httplib::DataSink& sink) {
          const std::size_t piece = std::min<std::size_t>(64 * 1024, body.size() - *sent);
          if (piece > 0 && !sink.write(body.data() + *sent, piece)) return false;
          *sent += piece;
          if (*sent == body.size()) sink.done();
          return true;
        },
        "application/json");
  };
  auto big = sendChunked(padded(3 * mib));
  EXPECT_TRUE(!big || big->status == 413) << big->status;  // or closed while it still sends

  auto small = sendChunked(padded(100 * 1024));
  ASSERT_TRUE(small);
  EXPECT_EQ(json::parse(small->body)["msg"], "ok") << small->body;
}

TEST_F(Bodies, OnlyTheUploadRoutesTakeTheUploadLimit) {
  const httplib::MultipartFormDataItems twoMiB{{"file", std::string(2 * mib, 'b'), "big.bin", "text/plain"}};
  auto upload = app->client().Post("/authdata/upload/1/x", withToken(), twoMiB);
  ASSERT_TRUE(upload);
  EXPECT_EQ(json::parse(upload->body)["size"], 2 * mib) << upload->body;

  auto elsewhere = app->client().Post("/authdata/GetDataByName", withToken(), twoMiB);
  EXPECT_TRUE(!elsewhere || elsewhere->status == 413) << elsewhere->status;
}

TEST_F(Bodies, TheTokenIsCheckedBeforeTheBodyIsRead) {
  // 100 MiB announced, none of it sent: the answers come at once, and the
  // connection, which still holds the body, is closed after them.
  const std::string announced = "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 104857600\r\n\r\n";
  const struct {
    std::string head;
    std::string expected;
  } cases[] = {
      {"POST /authdata/uploads HTTP/1.1\r\nHost: t\r\ntoken: not-a-token\r\n", "\"code\":20001"},
      {"POST /authdata/nowhere HTTP/1.1\r\nHost: t\r\ntoken: " + AppServer::token("clerk") + "\r\n",
       "404 page not found"},
      {"POST /thi/GetDataByName HTTP/1.1\r\nHost: t\r\n", "413 Payload Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = exchange(app->server().port(), c.head + announced);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);  // closed, not timed out
    EXPECT_NE(answer.find(c.expected), std::string::npos) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  }
}

TEST_F(Bodies, ASmallUnreadBodyIsDroppedAndTheConnectionGoesOn) {
  // The body of an unknown route is read past, not taken for a request.
  Connection c(app->server().port());
  ASSERT_TRUE(
      c.send("POST /nowhere HTTP/1.1\r\nHost: t\r\nContent-Length: 32\r\n\r\n"
             "GET /nowhere HTTP/1.1\r\nHost: t\r\n"));
  std::string answers = c.readUntil("404 page not found");
  ASSERT_TRUE(c.send("GET /nowhere HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  answers += c.readUntil();
  EXPECT_EQ(occurrences(answers, "HTTP/1.1 404"), 2) << answers;
}

}  // namespace
