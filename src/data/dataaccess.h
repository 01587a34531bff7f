// Data access for both editions: every read, statement, row save and notice goes through here.
#pragma once

#include "data/dataset.h"
#include "data/schema.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lq {

class TDM;

// How logging in or registering with the data server went.
enum class SessionOutcome {
    Ok,             // a session is open (registration: the account exists and the session is open)
    NoSuchUser,     // login: the name has no account
    WrongPassword,  // login: the password does not match
    NameTaken,      // registration: the name has an account already
    Unreachable,    // no answer from the server
    PlainServer,    // the address is set to the old plain protocol: nothing was sent, the caller checks
                    // the user itself without sending the password
    NoTls,          // the server answered, but not over TLS: nothing was sent (lastError says what to do)
    Declined,       // the user did not trust the certificate of a server met for the first time
    ServerChanged,  // the server is not the one this program knows at that address: refused
    TooManyTries,   // the server's brake on guessing or registering: lastError holds the seconds to wait
                    // ("" when it did not say)
    Refused,        // any other refusal (lastError says why)
};

// Asked before anything is sent to a server whose certificate is not pinned yet: true to trust it.
using TrustNewServer = std::function<bool(const std::string& address, const std::string& fingerprint)>;
// Asked for the password when the server has forgotten the session and the password held for it
// does not open a new one (why: WrongPassword, NoSuchUser, or Ok when none was held); nothing to
// give up.
using AskPassword =
    std::function<std::optional<std::string>(const std::string& address, const std::string& user, SessionOutcome why)>;

// The remote data service as the data layer sees it (the network edition's transport).
class RemoteService {
public:
    virtual ~RemoteService() = default;
    virtual bool RequestData(const std::string& host, const std::string& user, std::string_view sql,
                             std::string& reply) = 0;
    virtual bool PostCommand(const std::string& host, const std::string& user, std::string_view op,
                             std::string_view text) = 0;
    virtual bool PostRecord(const std::string& host, const std::string& user, std::string_view table,
                            std::string_view snapshot) = 0;
    // The multi-row save: a snapshot of many rows of one table, stored all together or not at all.
    // RowsPerExchange answers how many rows one such exchange may carry to the server at host, 0
    // when it speaks only the one-row exchange (or is not known to speak it yet).
    virtual int RowsPerExchange(const std::string& host) { return 0; }
    virtual bool PostRecords(const std::string& host, const std::string& user, std::string_view table,
                             std::string_view snapshot) {
        return false;
    }
    // Several multi-row saves of one table in order: snapshot(i) is the i-th one's rows, asked for
    // when it is about to go. Answers how many the server acknowledged, counted from the first; it
    // stops at the first one not acknowledged (LastError says why), and the ones after it were not
    // stored, apart from one whose reply was lost, as with PostRecords. Where the server reads a
    // save while the one before it is written (protocol.h, kChainHeader) the next one goes before
    // the reply to the one before; here they go one after the other.
    virtual int PostRecordsInOrder(const std::string& host, const std::string& user, std::string_view table,
                                   int count, const std::function<std::string(int)>& snapshot) {
        int acknowledged = 0;
        while (acknowledged < count && PostRecords(host, user, table, snapshot(acknowledged))) ++acknowledged;
        return acknowledged;
    }

    // The exam exchange of the session protocol: the reply's status (0 without one) and body. True
    // on a 2xx reply.
    virtual bool PostExam(const std::string& host, const std::string& user, std::string_view action,
                          std::string_view body, std::string& reply, int& status) {
        status = 0;
        return false;
    }
    // Whether a session is open with the server at host.
    virtual bool HasSession(const std::string& host) const { return false; }
    // A second transport to host with this one's session, for another thread (answers sent in the
    // background during an exam): it logs in again by itself with the session's password, asks the
    // user nothing, and gives up on an unreachable server within a few seconds. nullptr when there
    // is no session.
    virtual std::unique_ptr<RemoteService> Companion(const std::string& host) const { return nullptr; }

    // Sessions: a transport without them answers PlainServer, and the data exchanges go out as
    // the plain protocol has them.
    virtual SessionOutcome Login(const std::string& host, const std::string& user, std::string_view password) {
        return SessionOutcome::PlainServer;
    }
    virtual SessionOutcome Register(const std::string& host, const std::string& user, std::string_view password,
                                    std::string_view fullName, std::string_view loginIp) {
        return SessionOutcome::PlainServer;
    }
    virtual void Logout(const std::string& host) {}
    // Turns the old plain protocol on or off for the server at host (off unless the user turned it
    // on for that address).
    virtual void SetPlainProtocol(const std::string& host, bool on) {}
    // The questions the transport asks the user (unset: trust, and no password to ask for).
    virtual void SetQuestions(TrustNewServer trust, AskPassword askPassword) {}
    // Why the last call failed (for tests and logs; users see the callers' fixed messages).
    virtual std::string LastError() const { return {}; }
};

// Edition state read at every call, owned by the main window (or a tool).
struct DataAccess {
    bool networkEdition = false;
    std::string serverHost;
    std::string userName;
    TDM* local = nullptr;              // standalone edition
    RemoteService* remote = nullptr;   // network edition
    // Why the last operation answered false: the store's, the transport's or the exception's text.
    std::string lastError;

    bool FetchDataset(std::string_view sql, Dataset& ds);
    bool ExecuteStatement(std::string_view sql);
    bool SaveDatasetRow(std::string_view table, const Dataset& ds);
    // Saves the rows of ds from row `from` on (0-based; its rows as posted, each checked as
    // SaveDatasetRow's) and answers how many of them, counted from `from`, are stored: all of them, or fewer when a save failed (lastError says
    // why), the rows after that count not stored. The standalone edition writes them in one
    // transaction (all or none); the network edition in multi-row exchanges of at most
    // kRowsPerExchange rows and kBytesPerExchange bytes each where the server speaks them, else
    // row by row.
    // rowsPerExchange: a smaller size of the multi-row exchanges, so that more of them are on the
    // way at once.
    int SaveDatasetRows(std::string_view table, const Dataset& ds, int from = 0, int rowsPerExchange = 0);
    bool SendNotice(std::string_view text);
    // Network edition with a session: exams on stored and automatic papers are run and graded by
    // the data server.
    bool ServerRunsExams() const;
    // One exam exchange (exam/examwire.h): true on a 2xx reply; status 0 when none came.
    bool ExamExchange(std::string_view action, std::string_view body, std::string& reply, int& status);

    // Network edition: opens a session as userName on serverHost, or registers the name first.
    SessionOutcome Login(std::string_view password);
    SessionOutcome Register(std::string_view password, std::string_view fullName, std::string_view loginIp);
    // Ends the session (re-login, program end); nothing in the standalone edition.
    void Logout();
    // Network edition: whether serverHost is spoken to in the old plain protocol.
    void UsePlainProtocol(bool on);

    // Idiom: an empty dataset with the table's columns (a query matching no row).
    bool FetchEmpty(std::string_view table, Dataset& ds, std::string_view column = "primaryguid");
    // Idiom: delete by primaryguid.
    bool DeleteRow(std::string_view table, std::string_view key);

private:
    bool Failed(std::string why);
    bool RemoteFailed();
};

// Limits of one multi-row exchange the client sends (a single larger row goes alone). The server
// refuses more rows than it announced, and bodies over its body limit (32 MB).
inline constexpr int kRowsPerExchange = 1000;
inline constexpr size_t kBytesPerExchange = size_t(4) << 20;

// Snapshots of rows [from, from + count) of ds, as plain rows without a change log.
std::string RowsSnapshot(const Dataset& ds, int from, int count);

// The one-row snapshot SaveDatasetRow sends: the dataset itself when it has one row,
// else a fresh one-row dataset with the current row's non-null values.
std::string RowSnapshot(const Dataset& ds);
// Appends the current row of from (its non-null values) to to as a new row; a closed `to` takes
// from's columns first.
void AppendCurrentRow(Dataset& to, const Dataset& from);

}  // namespace lq
