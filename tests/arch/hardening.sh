# The hardening every Linux program of tarnic's has, as the ELF file shows it;
# sourced by check-dist (the tarballs) and tests/install/check-hardening (the
# packages).

# hardening_faults FILE MACHINE: one line for each way the program FILE falls
# short: not for MACHINE (readelf's name), not a static PIE, no full RELRO,
# 64 KiB or more, on arm64 a segment that pages of 16 or 64 KiB cannot map.
hardening_faults() {
  local file=$1 machine=$2 size type offset address rest
  readelf -h "$file" | grep -q "Machine: *$machine\$" || echo "is not for $machine"
  readelf -h "$file" | grep -q "Type: *DYN" || echo "is not position-independent"
  if readelf -lW "$file" | grep -q INTERP; then echo "names a dynamic linker"; fi
  if readelf -d "$file" | grep -q NEEDED; then echo "needs a shared library"; fi
  readelf -lW "$file" | grep -q GNU_RELRO || echo "has no RELRO segment"
  readelf -d "$file" | grep -q "FLAGS.*BIND_NOW" || echo "is not bound at its start (BIND_NOW)"
  # The whole file, what the kernel loads and the padding that puts the end
  # of RELRO on a page.
  if [ "$machine" = AArch64 ]; then
    while read -r type offset address rest; do
      [ "$type" = LOAD ] || continue
      [ $(((address - offset) % 65536)) = 0 ] || echo "has a segment at $address from $offset in the file, which 64 KiB pages cannot map"
    done < <(readelf -lW "$file")
  fi
  size=$(stat -c %s "$file")
  [ "$size" -lt 65536 ] || echo "is $size bytes, not under 64 KiB"
}
