// The program entry: the host sets up its streams, then one request runs.
#include "host/host.h"
#include "request/request.h"

int main()
{
    start_host();
    handle_request();
}
