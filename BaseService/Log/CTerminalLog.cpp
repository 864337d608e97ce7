// Terminal traces.
#include "CTerminalLog.h"

void CTerminalLog::WriteToTerminal(const char*, ...)
{
}
