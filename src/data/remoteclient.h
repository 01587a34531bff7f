// The HTTP client of the remote data service, and the target-text rules the data server shares.
#pragma once

#include "data/dataaccess.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lq {

// Operation words and suffixes of the four exchanges.
inline constexpr std::string_view kOpGetData = "GetData";
inline constexpr std::string_view kOpExecute = "sendExecute";
inline constexpr std::string_view kOpNotice = "sendmsg";
inline constexpr std::string_view kOpRecord = "SendRecord";
inline constexpr std::string_view kTargetSeparator = "_#&_";
inline constexpr std::string_view kSpaceReplacement = "@\xD1\x84\xD1\x89\xD1\x84";  // "@фщф"
inline constexpr uint16_t kDefaultServerPort = 80;

// Port of the data server: 80, or LANQIAO_SERVER_PORT when it holds a valid port number.
uint16_t ServerPortFromEnvironment();

// op + "=" + user + "_#&_" + suffix with every space replaced by "@фщф".
std::string TargetText(std::string_view op, std::string_view user, std::string_view suffix);

// The complete request bytes of one exchange.
std::string BuildRequest(std::string_view method, std::string_view targetText, uint16_t port,
                         std::string_view contentType, std::string_view body);

// What the server reads back from a request target.
//
// User names are carried without escaping. The target is "http://" + text + ":" + port + "/";
// the text is read positionally: the operation word ends at the first "=" (operation words
// hold none), the suffix starts after the last "_#&_" (suffixes, table names included, hold
// none), and everything between is the user name, so "@", ":", "/", "?", "=" and even the
// separator itself may appear in it. The only loss is a user name that literally contains
// "@фщф", which reads back as a space, as the space replacement demands.
struct ParsedTarget {
    std::string op, user, suffix;
};
std::optional<ParsedTarget> ParseTarget(std::string_view requestTarget);

// True when the text can be carried in a request line (no control characters or DEL;
// spaces are replaced).
bool CarriableInTarget(std::string_view text);

// The data-access operations of the network edition over the given transport, as a program logged
// in as user on host uses them.
DataAccess NetworkAccess(RemoteService& remote, std::string host, std::string user);

// The client. One fresh connection per attempt, at most six attempts for transport failures;
// a reply whose status is not 2xx is a refusal: false at once, not tried again.
class HttpRemoteService : public RemoteService {
public:
    HttpRemoteService();
    explicit HttpRemoteService(uint16_t port);

    bool RequestData(const std::string& host, const std::string& user, std::string_view sql,
                     std::string& reply) override;
    bool PostCommand(const std::string& host, const std::string& user, std::string_view op,
                     std::string_view text) override;
    bool PostRecord(const std::string& host, const std::string& user, std::string_view table,
                    std::string_view snapshot) override;

    uint16_t port() const { return port_; }
    void setPort(uint16_t p) { port_ = p; }
    // Limit on waiting for each piece of reply data (90 s).
    void setReadTimeout(std::chrono::milliseconds t) { readTimeout_ = t; }
    void setConnectTimeout(std::chrono::milliseconds t) { connectTimeout_ = t; }

    // About the last exchange: attempts made, HTTP status (0 without a reply), body, error text.
    int lastAttempts() const { return lastAttempts_; }
    int lastStatus() const { return lastStatus_; }
    const std::string& lastBody() const { return lastBody_; }
    const std::string& lastError() const { return lastError_; }

    static constexpr int kMaxAttempts = 6;

private:
    bool Exchange(const std::string& host, std::string_view method, std::string_view targetText,
                  std::string_view contentType, std::string_view body);
    bool Attempt(const std::string& host, const std::string& request);

    uint16_t port_;
    std::chrono::milliseconds readTimeout_{90000};
    std::chrono::milliseconds connectTimeout_{75000};
    int lastAttempts_ = 0;
    int lastStatus_ = 0;
    std::string lastBody_;
    std::string lastError_;
};

}  // namespace lq
