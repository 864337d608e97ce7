// Terminal traces of development builds: switched off in the delivered system.
#ifndef KV_CTERMINALLOG_H
#define KV_CTERMINALLOG_H

class CTerminalLog {
public:
    static void WriteToTerminal(const char* format, ...);
};

#endif
