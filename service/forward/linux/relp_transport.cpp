// SPDX-License-Identifier: Apache-2.0
// The RELP transport over librelp: one client session per batch, whose close handshake is
// the proof that the peer answered every message sent in it.
// clang-format off
#include <cstddef>  // librelp.h uses size_t without including it
extern "C" {        // and declares C functions without a linkage block
#include <librelp.h>
}
// clang-format on
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "forward/forwarder.h"

namespace velk {

namespace {

// How long librelp waits for an answer or a connection, in seconds.
constexpr unsigned RELP_TIMEOUT_S = 10;
constexpr int RELP_CONNECT_TIMEOUT_S = 5;
// Messages in flight without an answer; the session's close waits for the rest.
constexpr int RELP_WINDOW = 4096;

class RelpTransport;
// librelp's generic error callback carries no user pointer; the forwarder thread is the only
// one that drives a session, so the transport of this thread takes it.
thread_local RelpTransport* t_current = nullptr;

class RelpTransport : public ForwardTransport {
  public:
    RelpTransport() {
        if (relpEngineConstruct(&engine_) != RELP_RET_OK) {
            engine_ = nullptr;
            return;
        }
        // librelp calls its debug printer unconditionally: it must be set.
        relpEngineSetDbgprint(engine_, &RelpTransport::no_debug);
        relpEngineSetEnableCmd(
            engine_, const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("syslog")),
            eRelpCmdState_Required);
        relpEngineSetOnErr(engine_, &RelpTransport::on_err);
        relpEngineSetOnGenericErr(engine_, &RelpTransport::on_generic_err);
        relpEngineSetOnAuthErr(engine_, &RelpTransport::on_auth_err);
    }
    ~RelpTransport() override {
        abort();
        if (engine_) relpEngineDestruct(&engine_);
    }

    std::optional<std::string> open(const ForwardConfig& c) override {
        t_current = this;
        fault_.clear();
        if (!engine_) return "librelp could not be set up";
        if (clt_) abort();
        if (auto err = check(relpEngineCltConstruct(engine_, &clt_), "set up a client")) {
            clt_ = nullptr;
            return err;
        }
        relpCltSetUsrPtr(clt_, this);
        relpCltSetTimeout(clt_, RELP_TIMEOUT_S);
        relpCltSetConnTimeout(clt_, RELP_CONNECT_TIMEOUT_S);
        relpCltSetWindowSize(clt_, RELP_WINDOW);
        if (c.tls) {
            // The peer's certificate must chain to the CA and name the target's host.
            if (auto err = check(relpCltEnableTLS(clt_), "enable TLS")) return err;
            if (auto err = check(relpCltSetCACert(clt_, mut(c.ca_file)), "use forward_ca_file"))
                return err;
            if (!c.cert_file.empty()) {
                if (auto err =
                        check(relpCltSetOwnCert(clt_, mut(c.cert_file)), "use forward_cert_file"))
                    return err;
                // Only the path reaches librelp; the key itself is never read or shown here.
                if (auto err =
                        check(relpCltSetPrivKey(clt_, mut(c.key_file)), "use forward_key_file"))
                    return err;
            }
            if (auto err = check(relpCltSetAuthMode(clt_, mut(std::string("name"))),
                                 "check the peer's name"))
                return err;
            if (auto err = check(relpCltAddPermittedPeer(clt_, mut(c.host)), "permit the peer"))
                return err;
        }
        std::string port = c.port, host = c.host;
        if (auto err =
                check(relpCltConnect(clt_, AF_UNSPEC, reinterpret_cast<unsigned char*>(port.data()),
                                     reinterpret_cast<unsigned char*>(host.data())),
                      "connect"))
            return err;
        // A batch goes out in full segments (TCP_CORK); as it never fills the window, nothing
        // corked waits for an answer. close() uncorks before its handshake.
        relpCltHintBurstBegin(clt_);
        corked_ = true;
        sent_ = 0;
        return std::nullopt;
    }

    std::optional<std::string> send(std::string_view message) override {
        t_current = this;
        if (!clt_) return "no session";
        // A session longer than half the window is uncorked: a full window must never wait
        // for answers to frames still held back.
        if (corked_ && ++sent_ >= RELP_WINDOW / 2) {
            relpCltHintBurstEnd(clt_);
            corked_ = false;
        }
        std::string copy(message);
        if (auto err = check(
                relpCltSendSyslog(clt_, reinterpret_cast<unsigned char*>(copy.data()), copy.size()),
                "send"))
            return err;
        if (!fault_.empty()) return fault_;
        return std::nullopt;
    }

    std::optional<std::string> close() override {
        t_current = this;
        if (!clt_) return "no session";
        // Destroying the client closes the session: librelp sends "close" and waits for its
        // answer, which the peer sends after the answers to every message before it. Any
        // fault on the way (a refused message, a timeout, a broken connection) is reported
        // through the error callbacks.
        if (corked_) relpCltHintBurstEnd(clt_);
        corked_ = false;
        const relpRetVal rc = relpEngineCltDestruct(engine_, &clt_);
        clt_ = nullptr;
        if (!fault_.empty()) return fault_;
        if (rc != RELP_RET_OK) return "close failed (RELP code " + std::to_string(rc) + ")";
        return std::nullopt;
    }

    void abort() override {
        if (!clt_) return;
        t_current = this;
        relpEngineCltDestruct(engine_, &clt_);
        clt_ = nullptr;
        corked_ = false;
    }

  private:
    static char* mut(const std::string& s) {
        // librelp copies its string arguments; it takes them as non-const all the same.
        return const_cast<char*>(s.c_str());
    }

    std::optional<std::string> check(relpRetVal rc, const char* what) {
        if (rc == RELP_RET_OK) return std::nullopt;
        std::string text =
            std::string("cannot ") + what + " (RELP code " + std::to_string(rc) + ")";
        if (!fault_.empty()) text += ": " + fault_;
        return text;
    }
    void note(const char* info, const char* msg, relpRetVal code) {
        if (!fault_.empty()) return;  // the first fault is the cause
        fault_ = std::string(msg ? msg : "error") +
                 (info && *info ? " [" + std::string(info) + "]" : "") + " (RELP code " +
                 std::to_string(code) + ")";
    }
    static void no_debug(char*, ...) {}
    static void on_err(void* usr, char* objinfo, char* errmsg, relpRetVal code) {
        auto* self = usr ? static_cast<RelpTransport*>(usr) : t_current;
        if (self) self->note(objinfo, errmsg, code);
    }
    static void on_generic_err(char* objinfo, char* errmsg, relpRetVal code) {
        if (t_current) t_current->note(objinfo, errmsg, code);
    }
    static void on_auth_err(void* usr, char* authinfo, char* errmsg, relpRetVal code) {
        auto* self = usr ? static_cast<RelpTransport*>(usr) : t_current;
        if (self) self->note(authinfo, errmsg, code);
    }

    relpEngine_t* engine_ = nullptr;
    relpClt_t* clt_ = nullptr;
    bool corked_ = false;
    int sent_ = 0;
    std::string fault_;
};

}  // namespace

std::unique_ptr<ForwardTransport> make_relp_transport() {
    return std::make_unique<RelpTransport>();
}

}  // namespace velk
