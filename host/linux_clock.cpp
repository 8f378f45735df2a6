// The Linux host's clock: the time, and the kernel's time zone from the
// gettimeofday system call, which the C library's wrappers leave out.
#include "host/calendar.h"
#include "host/host.h"

#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// The time and the kernel's zone. Where the kernel's gettimeofday takes a
// 64-bit time, one system call gives both: cheaper than the C library's clock,
// whose first reading through the vDSO costs two page faults. Elsewhere the
// time comes from the kernel's 64-bit clock (Linux 5.1 on; the 32-bit one
// before it), called directly for the same reason, as the C library's
// finding of the vDSO is code of its own; and the zone from the 32-bit
// gettimeofday, asked once, since the C library's wrappers give none.
static void clock_reading(int64_t& local_seconds, int64_t* universal_seconds = nullptr)
{
    struct timezone zone;
#if defined(SYS_gettimeofday)
    struct timeval now = {};
    memset(&zone, 0, sizeof zone);
    syscall(SYS_gettimeofday, &now, &zone);
    int64_t seconds = (int64_t)now.tv_sec;
#else
    static bool zone_known;
    static struct timezone known_zone;
    if (!zone_known) {
        syscall(SYS_gettimeofday_time32, nullptr, &known_zone);
        zone_known = true;
    }
    zone = known_zone;
    int64_t seconds;
    int64_t now[2] = {0, 0};  // the kernel's __kernel_timespec
    if (syscall(SYS_clock_gettime64, CLOCK_REALTIME, now) == 0) {
        seconds = now[0];
    } else {
        int32_t old_now[2] = {0, 0};
        syscall(SYS_clock_gettime32, CLOCK_REALTIME, old_now);
        seconds = old_now[0];
    }
#endif
    local_seconds = seconds - 60 * (int64_t)zone.tz_minuteswest;
    if (universal_seconds)
        *universal_seconds = seconds;
}

LocalDateTime local_date_time()
{
    int64_t seconds;
    clock_reading(seconds);
    int64_t day = floor_divide(seconds, 86400);
    int64_t of_day = seconds - day * 86400;
    LocalDateTime now;
    now.date = date_of_day(day);
    now.time.hour = (int32_t)(of_day / 3600);
    now.time.minute = (int32_t)(of_day / 60 % 60);
    now.time.second = (int32_t)(of_day % 60);
    return now;
}

int64_t clock_seconds()
{
    int64_t local_seconds, seconds;
    clock_reading(local_seconds, &seconds);
    return seconds;
}
