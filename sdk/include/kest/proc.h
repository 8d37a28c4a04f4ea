/* Running programs without a shell: fork with child-side clean-ups, run and wait, pipe streams,
 * and small process utilities. */
#ifndef KEST_PROC_H
#define KEST_PROC_H

#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fork flags; the child carries them out in this order: */
#define KFORK_RESET_PRIORITY 0x080 /* nice value back to 0 */
#define KFORK_PATH_ONLY_ENV  0x008 /* keep PATH and nothing else of the environment */
#define KFORK_CLOSE_LOCKS    0x002 /* close the named-lock files */
#define KFORK_NULL_STDIO     0x001 /* "/dev/null" on descriptors 0, 1 and 2 */
#define KFORK_CLOSE_FDS      0x004 /* close every descriptor from 3 up */
#define KFORK_DETACH         0x040 /* fork once more; the parent sees the middle child exit */
#define KFORK_SETSID         0x020 /* new session */
#define KFORK_CHDIR_ROOT     0x010 /* working directory "/" */
#define KFORK_EXEC_AS_OWNER  0x100 /* KLIBCProcExecl: run with the program file owner's ids */

#define KFORK_EXEC_DEFAULT 0xBB /* what KLIBCExec uses */

/* 0 in the child; in the parent the child's pid (1 with KFORK_DETACH once the middle child exited 0), -1 on failure. */
pid_t KLIBCProcFork(int flags);
/* The program's exit status (255 when it cannot be run; 0 when reaped elsewhere), -1 on error or a signal death. */
int KLIBCProcExecl(const char *path, int flags, ...) __attribute__((sentinel));
/* KLIBCProcExecl(path, KFORK_EXEC_DEFAULT, a1..a4 up to the first NULL): the same results. */
int KLIBCExec(const char *path, const char *a1, const char *a2, const char *a3, const char *a4);
/* Waiting: the exit status (255 when it cannot be run), -1 on error or a signal death; else 0 once detached, -1. */
int KLIBCProcExecv(const char *path, char *const argv[], int wait);
/* The child's pid in the parent, 0 in the child (standard streams on "/dev/null"), -1 when fork fails. */
pid_t KLIBCProcForkCloseIO(void);
/* KLIBCProcPopenv with the arguments listed (NULL-ended): the stream, NULL on error. */
FILE *KLIBCProcPopen(const char *path, const char *mode, ...) __attribute__((sentinel));
/* The parent's end of a pipe to the program's standard output ("r") or input ("w"), NULL on error. */
FILE *KLIBCProcPopenv(const char *path, const char *mode, char *const argv[]);
/* The child's wait status (as waitpid gives it; 0 when reaped elsewhere), -1 for an unknown stream or on error. */
int KLIBCProcPclose(FILE *stream);
/* fgets retried when a signal interrupts it: buf, or NULL at the end or on error; errno is kept. */
char *KLIBCProcFgets(char *buf, int size, FILE *stream);
/* write retried when a signal interrupts it: the bytes written, -1 on error; errno is kept. */
ssize_t KLIBCProcWrite(int fd, const void *buf, size_t len);
/* The pid in the file, 0 when it holds no number, -1 when it cannot be read. */
int KLIBCProcReadPidFile(const char *path);
/* 0 when sig was sent to the pid the file names, -1 when it names none or kill fails. */
int KLIBCProcSignalByPidFile(const char *path, int sig);
/* 1 when the pid file names a live process this process may signal, else 0. */
int KLIBCProcAliveByPidFile(const char *path);
/* 1 when a process pid (> 0) exists, even one this process may not signal, else 0. */
int KLIBCProcAlive(pid_t pid);

#ifdef __cplusplus
}

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kest {

/* Where a program's standard streams go, as a shell's "<", ">", ">>" and "2>&1" would put them. */
struct Redirect {
    const char *input = nullptr; /* standard input from this file; "/dev/null" when null */
    const char *output = nullptr; /* standard output to this file; inherited when null */
    bool append = false; /* ">>" instead of ">" */
    bool error_too = false; /* standard error to the same place as standard output */
    bool keep_input = false; /* standard input stays the caller's, as system() leaves it (input unused) */
};

/* Runs argv[0] with the argument vector argv (NULL-ended), no shell, and waits.  Returns the exit
 * status 0..255 (2 when a redirection cannot be opened, as a shell reports it; 255 when the
 * program cannot be run), or -1 with KERR_EXEC_FAILED when it could not be waited for or died by
 * a signal. */
int run(const char *const argv[], const Redirect &redirect = {});
int run(std::initializer_list<const char *> argv, const Redirect &redirect = {});

/* As run(), but returns the raw wait status as system() does (decode with WIFEXITED and
 * WEXITSTATUS), or -1 with KERR_EXEC_FAILED when the program could not be started or waited for. */
int run_status(const char *const argv[], const Redirect &redirect = {});
int run_status(std::initializer_list<const char *> argv, const Redirect &redirect = {});

/* A program run with an argument vector, and the command line the logs show for it.  The text is
 * derived from the same vector and redirection, so a log can never say that something else ran. */
class Command {
public:
    /* Runs argv[0]; the other elements are its arguments. */
    Command(std::initializer_list<std::string_view> argv);
    /* Runs the file `path` with the argument vector argv, whose element 0 may name the program as
     * a shell that found it on its search path would ("cp" for "/bin/cp"). */
    Command(const char *path, std::initializer_list<std::string_view> argv);

    /* One more argument. */
    Command &arg(std::string_view value);
    /* One more argument KEY=VALUE, shown with the value in double quotes (KEY="VALUE"). */
    Command &quoted(std::string_view key, std::string_view value);
    /* Standard output to `path` (">"; ">>" with append). */
    Command &output(std::string_view path, bool append = false);

    /* The command line: the arguments as they are (quoted() ones with their quotes) separated by
     * spaces, then the redirection (" > FILE" or " >> FILE"). */
    std::string text() const;
    /* Runs it as run() does, with the same result. */
    int run() const;

private:
    std::string path_;
    std::vector<std::string> argv_;
    std::vector<size_t> quoted_;  // per argument: the length of the key shown before the quotes; npos: unquoted
    std::string output_;
    bool append_ = false;
};

}  // namespace kest
#endif
#endif
