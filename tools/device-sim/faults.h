#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>

struct Reply;
struct Request;

// Points where an odd device may step in.
enum class Stage {
    Listen,        // never applied: the fault changes how the device listens
    Accept,        // a new connection, nothing read yet
    Request,       // a whole request was read and recorded, the device has not seen it
    Authorization, // a login request with credentials, before they are checked
    Login,         // every reply to a login request, whatever it says
    Challenge,     // every 401 login challenge
    LoginOk,       // the 200 that carries the Session-Id
    Command,       // every reply to a POST command
    Reply,         // every reply the device made, just before it is sent
};

struct FaultContext {
    // Drop: close now; Ignore: never answer; TlsAlert: answer any bytes with a TLS alert;
    // GoAway: the device leaves once this login's reply is out.
    enum class Action { Serve, Drop, Ignore, TlsAlert, GoAway };

    const Request* request = nullptr; // null at Accept and for unreadable requests
    Reply* reply = nullptr;           // set at Challenge, LoginOk, Command and Reply
    int command = 0;                  // 1-based POST number
    bool accepted = false;            // the device carried out the command
    Action action = Action::Serve;
    bool stale = false; // Authorization: refuse the credentials, nonce stale
    QByteArray note;    // shown after the fault's name on stdout
};

struct Fault {
    const char* name;
    Stage stage;
    const char* help;
    void (*apply)(FaultContext& context);
};

// The faults chosen on the command line.
class Faults {
public:
    bool enable(QByteArrayView name); // false for an unknown name
    static bool exists(QByteArrayView name);
    bool enabled(QByteArrayView name) const;
    void failCommand(int number) { failCommands_.insert(number); }

    // Runs the chosen faults for this stage; returns " [fault name...]" notes for stdout.
    QByteArray apply(Stage stage, FaultContext& context) const;

    static QByteArray helpText();

private:
    QList<const Fault*> enabled_;
    QSet<int> failCommands_;
};
