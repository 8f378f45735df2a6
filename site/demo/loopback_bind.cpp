// Keeps the news server on the loopback interface. jamnntpd has no option
// for the address it listens on and binds every interface; loaded into it
// (LD_PRELOAD) this library's bind() turns an IPv4 bind to any address into
// one to 127.0.0.1, so the demo and the tests serve no other address.
//
// The news server runs as an i386 program, so this is built for i386, without
// the C library: the system call is made directly (i386 bind is call 361).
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

}  // namespace

extern "C" int bind(int socket, const void* address, unsigned int length)
{
    Ipv4Address loopback;
    const void* used = address;
    const Ipv4Address* given = static_cast<const Ipv4Address*>(address);
    if (length == sizeof loopback && given->family == ipv4_family && given->address == any_address) {
        loopback = *given;
        loopback.address = loopback_address;
        used = &loopback;
    }
    int result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "0"(bind_call), "b"(socket), "c"(used), "d"(length)
                     : "memory");
    return result < 0 ? -1 : result;
}
