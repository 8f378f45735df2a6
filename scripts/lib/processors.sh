# The processors of cmake/processors.txt, for the scripts that source this.
processor_table=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../cmake" && pwd)/processors.txt

# The Debian names, one a line, in the table's order.
processors() {
  local arch _
  while read -r arch _; do
    case $arch in '' | '#'*) continue ;; esac
    echo "$arch"
  done < "$processor_table"
}

# processor ARCH: sets processor_triplet, processor_system_processor,
# processor_emulator and processor_elf_machine to ARCH's columns; fails for a
# name the table lacks.
processor() {
  local arch triplet system emulator machine
  while read -r arch triplet system emulator machine; do
    case $arch in '' | '#'*) continue ;; esac
    [ "$arch" = "$1" ] || continue
    processor_triplet=$triplet
    processor_system_processor=$system
    processor_emulator=$emulator
    processor_elf_machine=$machine
    return 0
  done < "$processor_table"
  return 1
}

# The 32-bit processor whose programs this machine's kernel runs as they are
# (i386 on amd64, armhf on arm64); nothing for the others.
native_32bit() {
  case $(dpkg --print-architecture) in
    amd64) echo i386 ;;
    arm64) echo armhf ;;
  esac
}
