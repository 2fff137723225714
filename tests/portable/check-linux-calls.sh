#!/usr/bin/env bash
# Fails when code outside platform/ uses a call, header or path that only Linux has: what differs
# between systems belongs behind platform/FileSystem.h and platform/Platform.h. Comments are not
# code and are skipped; string literals are (a path such as "/proc" or a program such as xdg-open).
#   check-linux-calls.sh ROOT [DIR...]     DIRs relative to ROOT; by default the shipped code
#   check-linux-calls.sh --self-test       checks this script against the fixtures beside it
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# One pattern (a Perl regular expression) and what it is, per line.
rules=$(cat <<'RULES'
\#\s*include\s*<linux/	a Linux kernel header
\#\s*include\s*<sys/(sendfile|epoll|inotify|prctl|signalfd|eventfd|timerfd|sysinfo|vfs|fanotify|personality)\.h>	a Linux-only header
\#\s*include\s*<(malloc|mntent|features|gnu/[^>]*)\.h>	a glibc-only header
\bFICLONE(RANGE)?\b	the Linux clone ioctl
\bcopy_file_range\b	a Linux-only call
\bsendfile\b	a call whose Linux form exists nowhere else
\bsplice\b|\bvmsplice\b	a Linux-only call
\bsyncfs\b|\bsync_file_range\b	a Linux-only call
\bmallopt\b|\bmalloc_trim\b|\bmallinfo2?\b|\bmalloc_usable_size\b|\bM_(MMAP|TRIM)_THRESHOLD\b	glibc allocator tuning
\bO_(TMPFILE|DIRECT|NOATIME|PATH|LARGEFILE)\b	a Linux-only open flag
\bfallocate\b|\bposix_fallocate\b|\bposix_fadvise\b	a call macOS doesn't have
\bf?statfs\b	a call whose result differs between systems (statvfs is POSIX)
\bstatx\b|\brenameat2\b|\bRENAME_(NOREPLACE|EXCHANGE)\b	a Linux-only call
\bepoll_\w+|\binotify_\w+|\bfanotify_\w+|\bprctl\b|\bsignalfd\b|\beventfd\b|\btimerfd_\w+	a Linux-only call
\bmemfd_create\b|\bpipe2\b|\baccept4\b|\bgetrandom\b|\bgettid\b|\bsched_setaffinity\b	a Linux-only call
\bMAP_(POPULATE|HUGETLB|LOCKED|NORESERVE)\b|\bMADV_(HUGEPAGE|NOHUGEPAGE|DONTFORK|REMOVE)\b|\bmremap\b	a Linux-only memory flag or call
\bSOCK_(CLOEXEC|NONBLOCK)\b	a Linux-only socket flag
\bget_nprocs(_conf)?\b|\bprogram_invocation_(short_)?name\b	a glibc-only interface
"/(proc|sys)(/[^"]*)?"	the Linux /proc or /sys file system
\bxdg-open\b|\bxdg-mime\b|\bgio\s+open\b	a desktop command of Linux
RULES
)

# check ROOT DIR...: prints "path:line: text  (reason)" for each finding; 1 when there is one.
check() {
  local root=$1; shift
  local files
  files=$(cd "$root" && find "$@" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \
    -o -name '*.mm' -o -name '*.c' \) 2>/dev/null | sort)
  [ -n "$files" ] || { echo "no sources under $root: $*"; return 2; }
  (cd "$root" && RULES="$rules" perl -e '
    my @rules;
    for (split /\n/, $ENV{RULES}) {
      next unless /\S/;
      my ($pattern, $reason) = split /\t/, $_, 2;
      push @rules, [qr/$pattern/, $reason];
    }
    my $found = 0;
    for my $file (@ARGV) {
      open my $in, "<", $file or die "$file: $!\n";
      local $/; my $text = <$in>; close $in;
      # Blank out comments, keeping string and character literals and the line count.
      $text =~ s{("(?:\\.|[^"\\\n])*"|\x27(?:\\.|[^\x27\\\n])*\x27)|(/\*.*?\*/|//[^\n]*)}{
        defined $1 ? $1 : ($2 =~ tr/\n//cdr)
      }gse;
      my $line = 0;
      for my $code (split /\n/, $text, -1) {
        ++$line;
        for my $rule (@rules) {
          next unless $code =~ $rule->[0];
          (my $shown = $code) =~ s/^\s+|\s+$//g;
          print "$file:$line: $shown  ($rule->[1]; put it behind platform/)\n";
          $found = 1;
          last;
        }
      }
    }
    exit $found;
  ' $files)
}

if [ "${1:-}" = "--self-test" ]; then
  # Each line of the fixtures that must be reported ends in "// flagged"; no other may be.
  expected=$(grep -n "// flagged" "$here/fixtures/linux.cpp" | cut -d: -f1 | sed 's/^/linux.cpp:/')
  reported=$(check "$here/fixtures" . | sed -n 's|^\./\([^:]*:[0-9]*\):.*|\1|p')
  if [ "$expected" != "$reported" ]; then
    echo "FAIL: the check reported"; echo "$reported"; echo "where the fixtures mark"; echo "$expected"
    exit 1
  fi
  echo "The check reports exactly the marked lines."
  exit 0
fi

root=${1:?usage: check-linux-calls.sh ROOT [DIR...] | --self-test}
shift
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(manifest transfer updater interface main tools)
check "$root" "${dirs[@]}"
status=$?
[ $status -eq 0 ] && echo "No Linux-only calls outside platform/ (${dirs[*]})."
exit $status
