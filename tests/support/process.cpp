/*
 * Starts a program with its standard input, output and error redirected to files, and waits for
 * its exit status. On Windows it uses CreateProcessW with inheritable handles and a quoted command
 * line, and elsewhere fork, dup2 and execv. Both versions open the three files, run the child in
 * `dir` and return -1 when a step fails. ShellWords stands apart: it splits a written command line
 * into the argument list the command-line tests pass to RunProcess.
 */
#include "tests/support/process.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>

#include <unistd.h>
#include <cerrno>
#endif

namespace rpq::test {

std::vector<std::string> ShellWords(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        // Single quotes keep everything up to the next quote, backslashes included.
        if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos)
                throw std::invalid_argument("unterminated ' in: " + std::string(line));
            word += line.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // Inside double quotes a backslash is dropped only before " or \; before any other
                // character it stays.
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\'))
                    ++i;
                word += line[i];
            }
            if (i >= line.size())
                throw std::invalid_argument("unterminated \" in: " + std::string(line));
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else {
            // A backslash as the line's last character has nothing to escape and is kept as itself
            // here.
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

#ifdef _WIN32

namespace {

std::wstring Widen(const std::string& utf8) {
    // An empty string returns at once. Otherwise the first call only asks for the wide length, and
    // the second fills a buffer of that length.
    if (utf8.empty())
        return std::wstring();
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// One argument quoted the way CommandLineToArgvW and the C runtime read it back.
std::wstring Quoted(const std::wstring& arg) {
    // An argument with no blank or quote goes through bare. An empty one still becomes "" so it is
    // not lost.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');  // before the closing quote
    out += L'"';
    return out;
}

HANDLE OpenInherited(const std::string& path, bool write) {
    // The handle is inheritable so CreateProcessW, called with inheritance on, can pass it to the
    // child. Write mode creates or empties the file; read mode needs it to exist.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(Widen(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int RunProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, const std::string& inFile, const std::string& outFile,
               const std::string& errFile) {
    std::wstring commandLine = Quoted(Widen(program));
    for (const std::string& arg : args)
        commandLine += L" " + Quoted(Widen(arg));
    // An empty inFile reads from the NUL device, so the child sees end of input at once.
    HANDLE in = inFile.empty() ? OpenInherited("NUL", false) : OpenInherited(inFile, false);
    HANDLE out = OpenInherited(outFile, true);
    HANDLE err = OpenInherited(errFile, true);
    int status = -1;
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        const std::wstring wideDir = Widen(dir);
        // CreateProcessW may modify the command line, hence the writable commandLine.data(). The
        // TRUE lets the child inherit the three handles.
        if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           wideDir.c_str(), &startup, &process)) {
            WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = 0;
            if (GetExitCodeProcess(process.hProcess, &code))
                status = static_cast<int>(code);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    // The parent's copies are closed whether or not the child ran, skipping any open that failed.
    for (HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    return status;
}

#else

int RunProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& dir, const std::string& inFile, const std::string& outFile,
               const std::string& errFile) {
    // argv points into argvStrings, which must stay alive until execv. execv gets the program as
    // argv[0] and a null pointer at the end.
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The input path is chosen before fork, so the child builds no strings.
    const std::string in = inFile.empty() ? "/dev/null" : inFile;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The child: only calls that are safe after fork.
        const int inFd = open(in.c_str(), O_RDONLY);
        const int outFd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // A failed open, redirect or chdir, or a failed execv below, ends the child with 127,
        // which the parent returns like any other exit status. _exit skips atexit handlers and the
        // flushing of stdio buffers copied from the parent.
        if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 ||
            dup2(errFd, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int raw = 0;
    // A waitpid interrupted by a signal is retried; any other failure returns -1.
    while (waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal gives -1.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

#endif

}  // namespace rpq::test
