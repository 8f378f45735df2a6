// The part of the OS/2 control program interface (DOSCALLS) that host/os2.cpp
// uses, declared for building on a machine without OS/2. Names, layouts and
// values are the ones OS/2 gives them, so the host file reads the same as
// against the system's own headers; platform/os2/doscalls.cpp carries them out
// on Linux. On OS/2 itself host/os2.cpp includes <os2.h> instead.
#pragma once

#include <stdint.h>

// OS/2 is a 32-bit system: its ULONG and LONG are 32 bits wide.
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef char CHAR;
typedef void VOID;

typedef ULONG APIRET;   // the return code of every call, 0 for success
typedef ULONG HFILE;    // a file handle; 0, 1 and 2 are the standard streams
typedef ULONG* PULONG;
typedef HFILE* PHFILE;
typedef void* PVOID;
typedef const void* CPVOID;
typedef char* PCHAR;
typedef const char* PCSZ;

// The process information block: the program's command line and its
// environment segment, among others.
struct PIB {
    ULONG pib_ulpid;     // process id
    ULONG pib_ulppid;    // parent's process id
    ULONG pib_hmte;      // module handle of the program
    PCHAR pib_pchcmd;    // the command line: program name, zero, arguments, zero, zero
    PCHAR pib_pchenv;    // the environment: "name=value" texts, each ended by a zero, then a zero
    ULONG pib_flstatus;
    ULONG pib_ultype;
};
typedef PIB* PPIB;

// The thread information block; host/os2.cpp only asks for its address.
struct TIB {
    PVOID tib_pexchain;
    PVOID tib_pstack;
    PVOID tib_pstacklimit;
    PVOID tib_ptib2;
    ULONG tib_version;
    ULONG tib_ordinal;
};
typedef TIB* PTIB;

struct DATETIME {
    UCHAR hours;
    UCHAR minutes;
    UCHAR seconds;
    UCHAR hundredths;
    UCHAR day;
    UCHAR month;
    USHORT year;
    SHORT timezone;  // minutes west of Greenwich, -1 when not known
    UCHAR weekday;   // 0 = Sunday
};
typedef DATETIME* PDATETIME;


struct RESULTCODES {
    ULONG codeTerminate;  // how the started program ended (TC_*)
    ULONG codeResult;     // its exit code
};
typedef RESULTCODES* PRESULTCODES;

struct FILELOCK {
    LONG lOffset;
    LONG lRange;
};
typedef FILELOCK* PFILELOCK;

// A file's date and time as the file system keeps them: the year counted
// from 1980, the seconds in units of two.
struct FDATE {
    USHORT day : 5;
    USHORT month : 4;
    USHORT year : 7;
};
struct FTIME {
    USHORT twosecs : 5;
    USHORT minutes : 6;
    USHORT hours : 5;
};

// What DosQueryPathInfo gives at level FIL_STANDARD.
struct FILESTATUS3 {
    FDATE fdateCreation;
    FTIME ftimeCreation;
    FDATE fdateLastAccess;
    FTIME ftimeLastAccess;
    FDATE fdateLastWrite;
    FTIME ftimeLastWrite;
    ULONG cbFile;       // the size
    ULONG cbFileAlloc;  // the room taken on the disk
    ULONG attrFile;     // FILE_READONLY, FILE_DIRECTORY, ...
};
typedef FILESTATUS3* PFILESTATUS3;

struct EAOP2;  // extended attributes; always passed as a null pointer here
typedef EAOP2* PEAOP2;

// Return codes.
const APIRET NO_ERROR = 0;
const APIRET ERROR_INVALID_FUNCTION = 1;
const APIRET ERROR_FILE_NOT_FOUND = 2;
const APIRET ERROR_PATH_NOT_FOUND = 3;
const APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
const APIRET ERROR_ACCESS_DENIED = 5;
const APIRET ERROR_INVALID_HANDLE = 6;
const APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
const APIRET ERROR_NOT_SAME_DEVICE = 17;
const APIRET ERROR_WRITE_PROTECT = 19;
const APIRET ERROR_GEN_FAILURE = 31;
const APIRET ERROR_SHARING_VIOLATION = 32;
const APIRET ERROR_LOCK_VIOLATION = 33;
const APIRET ERROR_FILE_EXISTS = 80;
const APIRET ERROR_INVALID_PARAMETER = 87;
const APIRET ERROR_BROKEN_PIPE = 109;
const APIRET ERROR_OPEN_FAILED = 110;
const APIRET ERROR_BUFFER_OVERFLOW = 111;
const APIRET ERROR_DISK_FULL = 112;
const APIRET ERROR_INVALID_LEVEL = 124;
const APIRET ERROR_NEGATIVE_SEEK = 131;
const APIRET ERROR_BAD_EXE_FORMAT = 193;
const APIRET ERROR_FILENAME_EXCED_RANGE = 206;

// DosOpen: what to do when the file exists (low four bits) and when it does not.
const ULONG OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
const ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
const ULONG OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
const ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
const ULONG OPEN_ACTION_CREATE_IF_NEW = 0x0010;

// DosOpen: the open mode, access in the low three bits, sharing above them.
const ULONG OPEN_ACCESS_READONLY = 0x0000;
const ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
const ULONG OPEN_ACCESS_READWRITE = 0x0002;
const ULONG OPEN_SHARE_DENYREADWRITE = 0x0010;
const ULONG OPEN_SHARE_DENYWRITE = 0x0020;
const ULONG OPEN_SHARE_DENYREAD = 0x0030;
const ULONG OPEN_SHARE_DENYNONE = 0x0040;
const ULONG OPEN_FLAGS_NOINHERIT = 0x0080;  // a started program does not get the handle

// File attributes.
const ULONG FILE_NORMAL = 0x0000;
const ULONG FILE_READONLY = 0x0001;
const ULONG FILE_HIDDEN = 0x0002;
const ULONG FILE_SYSTEM = 0x0004;
const ULONG FILE_DIRECTORY = 0x0010;
const ULONG FILE_ARCHIVED = 0x0020;

// DosQueryPathInfo: the level of information asked for.
const ULONG FIL_STANDARD = 1;

// DosOpen: the action taken.
const ULONG FILE_EXISTED = 1;
const ULONG FILE_CREATED = 2;
const ULONG FILE_TRUNCATED = 3;

// DosSetFilePtr: where the distance is counted from.
const ULONG FILE_BEGIN = 0;
const ULONG FILE_CURRENT = 1;
const ULONG FILE_END = 2;

// DosQueryHType: the low byte of the type; the high bit marks a network handle.
const ULONG HANDTYPE_FILE = 0;
const ULONG HANDTYPE_DEVICE = 1;
const ULONG HANDTYPE_PIPE = 2;
const ULONG HANDTYPE_NETWORK = 0x8000;

// DosExecPgm: the call returns when the started program has ended.
const ULONG EXEC_SYNC = 0;
// RESULTCODES.codeTerminate.
const ULONG TC_EXIT = 0;
const ULONG TC_HARDERROR = 1;
const ULONG TC_TRAP = 2;
const ULONG TC_KILLPROCESS = 3;

// DosExit.
const ULONG EXIT_THREAD = 0;
const ULONG EXIT_PROCESS = 1;

// DosSetFileLocks: the timeout in milliseconds. Its flags: bit 0 asks for a
// shared lock instead of an exclusive one, bit 1 for an atomic unlock-and-lock.
const ULONG SEM_IMMEDIATE_RETURN = 0;
const ULONG SEM_INDEFINITE_WAIT = 0xFFFFFFFF;

// The system's functions have C linkage.
extern "C" {
APIRET DosGetInfoBlocks(PTIB* thread, PPIB* process);
APIRET DosOpen(PCSZ name, PHFILE handle, PULONG action, ULONG size, ULONG attribute,
               ULONG open_flags, ULONG open_mode, PEAOP2 extended_attributes);
APIRET DosRead(HFILE handle, PVOID buffer, ULONG count, PULONG done);
APIRET DosWrite(HFILE handle, CPVOID buffer, ULONG count, PULONG done);
APIRET DosQueryHType(HFILE handle, PULONG type, PULONG attribute);
APIRET DosSetFilePtr(HFILE handle, LONG distance, ULONG method, PULONG position);
APIRET DosSetFileSize(HFILE handle, ULONG size);
APIRET DosClose(HFILE handle);
APIRET DosResetBuffer(HFILE handle);  // writes the file's buffers to the disk
APIRET DosQueryPathInfo(PCSZ name, ULONG level, PVOID information, ULONG size);
APIRET DosDelete(PCSZ name);
APIRET DosMove(PCSZ old_name, PCSZ new_name);  // fails when new_name is taken
APIRET DosSetFileLocks(HFILE handle, PFILELOCK unlock, PFILELOCK lock, ULONG timeout, ULONG flags);
APIRET DosExecPgm(PCHAR failing_module, LONG failing_module_size, ULONG flags, PCSZ arguments,
                  PCSZ environment, PRESULTCODES result, PCSZ program_name);
APIRET DosGetDateTime(PDATETIME now);
VOID DosExit(ULONG action, ULONG result);
}
