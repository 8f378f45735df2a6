// Keeps the news server on the loopback interface. jamnntpd has no option
// for the address it listens on and binds every interface; loaded into it
// (LD_PRELOAD) this library's bind() turns an IPv4 bind to any address into
// one to 127.0.0.1, so the demo and the tests serve no other address. It also
// sets SO_REUSEADDR on that socket, which jamnntpd does not: without it a
// restart fails for a minute while closed connections linger on the port.
//
// The news server runs as an i386 program, so this is built for i386 without
// the C library: the system calls are made directly, and only errno is taken
// from the C library already loaded into the server.
namespace {

struct Ipv4Address {
    unsigned short family;
    unsigned short port;
    unsigned int address;
    unsigned char padding[8];
};

const unsigned short ipv4_family = 2;
const unsigned int any_address = 0;
const unsigned int loopback_address = 0x0100007f;  // 127.0.0.1 in network order
const int bind_call = 361;
const int setsockopt_call = 366;
const int socket_level = 1;   // SOL_SOCKET
const int reuse_address = 2;  // SO_REUSEADDR

int system_call(int number, int first, const void* second, unsigned int third)
{
    int result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "0"(number), "b"(first), "c"(second), "d"(third)
                     : "memory");
    return result;
}

int set_reuse_address(int socket)
{
    static const int on = 1;
    int result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "0"(setsockopt_call), "b"(socket), "c"(socket_level), "d"(reuse_address), "S"(&on),
                       "D"(sizeof on)
                     : "memory");
    return result;
}

}  // namespace

extern "C" int* __errno_location();

extern "C" int bind(int socket, const void* address, unsigned int length)
{
    Ipv4Address loopback;
    const void* used = address;
    const Ipv4Address* given = static_cast<const Ipv4Address*>(address);
    if (length == sizeof loopback && given->family == ipv4_family && given->address == any_address) {
        loopback = *given;
        loopback.address = loopback_address;
        used = &loopback;
        set_reuse_address(socket);
    }
    int result = system_call(bind_call, socket, used, length);
    if (result < 0) {
        *__errno_location() = -result;
        return -1;
    }
    return result;
}
