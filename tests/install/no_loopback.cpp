// Nothing: the 64-bit half of the pair that LD_PRELOAD's $LIB chooses from in
// the news server's init script, so that its own 64-bit programs find a
// library to load, while jamnntpd (32-bit) loads the loopback one.
