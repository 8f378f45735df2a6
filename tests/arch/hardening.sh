# The hardening every Linux program of tarnic's has, as the ELF file shows it;
# sourced by check-dist (the tarballs) and tests/install/check-hardening (the
# packages).

# hardening_faults FILE MACHINE: one line for each way the program FILE falls
# short: not for MACHINE (readelf's name), not a static PIE, no full RELRO.
hardening_faults() {
  local file=$1 machine=$2 size loaded=0
  readelf -h "$file" | grep -q "Machine: *$machine\$" || echo "is not for $machine"
  readelf -h "$file" | grep -q "Type: *DYN" || echo "is not position-independent"
  if readelf -lW "$file" | grep -q INTERP; then echo "names a dynamic linker"; fi
  if readelf -d "$file" | grep -q NEEDED; then echo "needs a shared library"; fi
  readelf -lW "$file" | grep -q GNU_RELRO || echo "has no RELRO segment"
  readelf -d "$file" | grep -q "FLAGS.*BIND_NOW" || echo "is not bound at its start (BIND_NOW)"
  # The file holds the padding that puts the RELRO segment's end on a page
  # (64 KiB on arm64) besides what the kernel loads.
  for size in $(readelf -lW "$file" | awk '$1 == "LOAD" { print $5 }'); do loaded=$((loaded + size)); done
  [ "$loaded" -lt 65536 ] || echo "loads $loaded bytes, not under 64 KiB"
}
