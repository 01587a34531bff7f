// The wire protocol of the remote data service, shared by the client, the data-access layer, the
// data server and the tests: operation words, request targets, request bytes, the login exchange.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lq {

// Operation words and suffixes of the four data exchanges.
inline constexpr std::string_view kOpGetData = "GetData";
inline constexpr std::string_view kOpExecute = "sendExecute";
inline constexpr std::string_view kOpNotice = "sendmsg";
inline constexpr std::string_view kOpRecord = "SendRecord";
// The multi-row save of the session protocol: a snapshot of many rows of one table (the suffix),
// each checked as a "SendRecord" row, all written in one transaction or none. A server that
// speaks it names on every reply, in kRowsHeader, the most rows one such exchange may carry.
inline constexpr std::string_view kOpRecords = "SendRecords";
inline constexpr std::string_view kRowsHeader = "X-Lanqiao-Rows";
inline constexpr int kMaxRowsPerExchange = 1000;
// Multi-row saves in a row on one kept connection: a server that names kChainHeader on its replies
// reads the request after a multi-row save while that save is being written, and serves it only
// once the save is written; when the save failed it answers it with kStatusChainBroken unserved. A
// client may so send its next save before the reply to the one before: what the server stores is
// always the saves up to the first one that failed.
inline constexpr std::string_view kChainHeader = "X-Lanqiao-Chain";
inline constexpr int kStatusChainBroken = 424;   // Failed Dependency
// The most multi-row saves a client has on the way on one connection, and a server reads ahead.
inline constexpr int kSavesOnTheWay = 2;
// The exam exchange of the session protocol (see exam/examwire.h): the action is the suffix.
inline constexpr std::string_view kOpExam = "Exam";
inline constexpr std::string_view kQuerySuffix = "Getdata";
inline constexpr std::string_view kCommandSuffix = "ExecSQL";
inline constexpr std::string_view kTargetSeparator = "_#&_";
inline constexpr std::string_view kSpaceReplacement = "@\xD1\x84\xD1\x89\xD1\x84";  // "@фщф"
inline constexpr uint16_t kDefaultServerPort = 80;

inline constexpr std::string_view kQueryContentType = "application/x-www-form-urlencoded";
inline constexpr std::string_view kBinaryContentType = "Application/octet-stream";

// The session exchanges. A client logs in with its password and gets a session token; every later
// request carries the token in the session header and the server takes the caller from it.
//   "Login"    body: form "password"             200: the token; 404 no such user; 403 wrong password
//   "Register" body: form "password","uxm","loginip"   200: the token; 409 the name is taken
//   "Logout"   the session ends                  200
// Every answer of a server that speaks these exchanges carries the marker header, so a client
// can tell such a server from one that only speaks the four data exchanges.
inline constexpr std::string_view kOpLogin = "Login";
inline constexpr std::string_view kOpRegister = "Register";
inline constexpr std::string_view kOpLogout = "Logout";
inline constexpr std::string_view kSessionSuffix = "Session";
inline constexpr std::string_view kSessionHeader = "X-Lanqiao-Session";
inline constexpr std::string_view kLoginMarkerHeader = "X-Lanqiao-Login";
inline constexpr std::string_view kLoginMarkerValue = "1";
// Statuses of the session exchanges besides 200.
inline constexpr int kStatusNoSuchUser = 404;
inline constexpr int kStatusWrongPassword = 403;
inline constexpr int kStatusNameTaken = 409;
inline constexpr int kStatusNoSession = 401;
inline constexpr int kStatusTooManyTries = 429;   // a brake of the server: wait before trying again

// The data server speaks TLS on its port (plain HTTP only for old peers, when started so). A client
// knows a server by the SHA-256 of its certificate (DER), written as upper-case hex pairs joined by
// ":" (as "openssl x509 -fingerprint -sha256" prints it).
std::string CertificateFingerprint(std::string_view der);
// A server that speaks TLS answers a plain request with this status.
inline constexpr int kStatusTlsRequired = 426;

// op + "=" + user + "_#&_" + suffix with every space replaced by "@фщф".
std::string TargetText(std::string_view op, std::string_view user, std::string_view suffix);

// The complete request bytes of one exchange, exactly as the protocol has them. Extra header
// lines (each "Name: value") go after Content-Length; the plain protocol has none.
std::string BuildRequest(std::string_view method, std::string_view targetText, uint16_t port,
                         std::string_view contentType, std::string_view body,
                         std::string_view extraHeaders = {});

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

// Bodies of queries, statements and notices are the text + CR LF.
std::string WithCrLf(std::string_view text);
std::string_view WithoutTrailingCrLf(std::string_view body);

// Bodies of the session exchanges: "name=value&..." with percent-escaping (UTF-8 kept as bytes).
std::string FormEncode(const std::map<std::string, std::string>& fields);
// nullopt when the body is not a well-formed form.
std::optional<std::map<std::string, std::string>> FormDecode(std::string_view body);

}  // namespace lq
