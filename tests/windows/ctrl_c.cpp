// Presses Ctrl+C on another program's console, as a person at it would:
//   penrova-ctrl-c PID
// Windows raises a console's Ctrl+C only from inside that console, so this
// leaves its own, joins the target's and ignores the event itself. It refuses
// (status 5) when others share that console: they would get the Ctrl+C too.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const DWORD pid = DWORD(std::strtoul(argv[1], nullptr, 10));
    ::FreeConsole();
    if (!::AttachConsole(pid))
        return 3;
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    DWORD attached[4] = {};
    if (::GetConsoleProcessList(attached, 4) > 2)
        return 5;
    return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 0 : 4;
}
