#include "cli/options.h"

namespace penrova::cli {

QByteArray VersionText()
{
    return "penrova-cli " PENROVA_VERSION "\n";
}

QByteArray HelpText()
{
    return R"(Usage: penrova-cli [OPTION...] set-mode MODE [DEVICE...]
       penrova-cli [OPTION...] login [DEVICE...]
       penrova-cli modes

Switches the LED lamp mode of one device or a whole fleet, as the Penrova
window does: the same HTTP Digest login, then mode n as n + 1 rounds of the
low and the high hardware_config command, the same bytes and time bounds.

Commands:
  set-mode MODE         log in to each device and set MODE, 1 to 5
  login                 log in only: checks addresses and credentials
  modes                 list the five modes

Devices:
  DEVICE                HOST[:PORT]: a host name, an IPv4 address or an IPv6
                        address in brackets ([::1]:8080)
  --devices FILE        devices from FILE ('-': standard input), one a line:
                        ADDRESS [USER]; blank lines and # comments are fine

Credentials (there is no password option: any user of the machine can read
a command line):
  --user NAME           user for devices whose line names none (default admin)
  --password-file FILE  the password is the first line of FILE
  --password-stdin      the password is the first line of standard input
                        (asked for without echo on a terminal)
  --netrc-file FILE     users and passwords per host from a netrc file; with
                        --user or a user in the devices file, only that
                        user's entry counts
  PENROVA_PASSWORD      the password, when none of the three options is given

Running:
  --ir-cut              set-mode: IR Cut on (off without it)
  -j, --jobs N          devices in flight at once, 1 to 4096 (default 64)
  --retries K           after a broken exchange (no connection, a timeout, a
                        reset) run the device again from its login, 1 s
                        later, up to K times (0 to 10, default 0); never after
                        a refusal or a wrong reply
  --dry-run             print what the first device would be sent; send nothing

Output:
  --json                JSON Lines: one object per device as it finishes, then
                        a summary object
  -q, --quiet           only the lines of devices not done; no summary
  --results FILE        append each device's JSON object to FILE as it
                        finishes, then the summary; a killed run keeps them
  --skip-done FILE      skip devices FILE (an earlier --results or --json
                        output) records as done with the same command, mode
                        and IR Cut; they are reported as skipped
  -h, --help            this help
  -v, --version         the version

Exit status: 0 every device done (or skipped); 1 a device failed or was not
started, or output was lost; 2 a usage or input error, nothing was sent.
Ctrl+C (or SIGTERM, SIGHUP, a closed output) starts no more devices and lets
each running one finish its sequence; a second Ctrl+C ends at once, which
may leave a device half-set.

Examples:
  Mode 3 on every device of a site, 16 at a time:
    penrova-cli --devices site.txt --password-file ~/.config/Penrova/password \
                --jobs 16 set-mode 3
  The same from cron, again and again until every device is done:
    penrova-cli -q --devices site.txt --password-file pw \
                --results site.jsonl --skip-done site.jsonl set-mode 3
  JSON for a script; users and passwords from a netrc file:
    penrova-cli --json --devices site.txt --netrc-file ~/.netrc set-mode 2 --ir-cut
  Check the credentials of two devices (here two the simulator plays):
    penrova-cli --password-stdin login 127.0.0.1:8080 127.0.0.1:8081 < pw
  See the bytes mode 1 would send, sending nothing:
    penrova-cli --dry-run --password-file pw set-mode 1 127.0.0.1:8080

The devices file, every JSON field and the signals: man penrova-cli.
)";
}

} // namespace penrova::cli
