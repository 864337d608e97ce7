#!/usr/bin/env bash
# The installed driver in a real CUPS server. Installs the build into a temporary prefix, starts a
# private cupsd (its own configuration, port, socket, spool, state and logs, as a plain process),
# lists the model with lpinfo, makes a queue with lpadmin on a file device, prints with lp and
# options (page ranges, copies, a trust mark, a stamp and a header, as the server's filter user),
# follows the jobs with lpstat, decodes the device file, cancels a long job (reported as a
# cancel, not an error), sends a malformed PDF, checks the page log's count of every job's sides,
# runs cupsfilter with the installed PPD, and stops the server.
# Usage: cups-server-test.sh <build folder>
# No pipefail: grep -q ends its pipe early, and the writer's broken pipe is no failure.
set -eu

build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
decoder="$build/tools/kqpp-decode/kqpp-decode"
sample="$source_dir/Resources/Samples/sample.pdf"

for tool in cupsd lpadmin lpinfo lp lpstat cancel cupsfilter; do
    if ! command -v "$tool" > /dev/null && [ ! -x "/usr/sbin/$tool" ]; then
        echo "missing $tool: run scripts/install-deps.sh" >&2
        exit 1
    fi
done
export PATH="$PATH:/usr/sbin"

work=$(mktemp -d /tmp/kv-cups-XXXXXX)
# When the server runs as root it runs filters as "lp": the tree must be readable by it, and no
# folder of it is writable by others.
chmod 755 "$work"
cupsd_pid=""
fail() {
    echo "FAIL: $*" >&2
    if [ -f "$work/log/error_log" ]; then
        echo "--- server log (last lines)" >&2
        tail -n 40 "$work/log/error_log" >&2
    fi
    exit 1
}
cleanup() {
    if [ -n "$cupsd_pid" ]; then
        kill "$cupsd_pid" 2> /dev/null || true
        wait "$cupsd_pid" 2> /dev/null || true
    fi
    [ -n "${KV_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || fail "install"
filter="$prefix/lib/cups/filter/pdftokqppage2"
[ -x "$filter" ] || fail "no filter in the server's filter folder: $(cat "$work/install.log")"

# The server's folders: its own ServerBin with our filter beside the system's helper programs,
# and a DataDir whose model folder is the prefix's.
mkdir -p "$work/etc/ppd" "$work/serverbin/filter" "$work/data" "$work/spool/tmp" \
    "$work/state" "$work/cache" "$work/log" "$work/out"
ln -s "$filter" "$work/serverbin/filter/pdftokqppage2"
for sub in daemon backend notifier monitor cgi-bin; do
    [ -e "/usr/lib/cups/$sub" ] && ln -s "/usr/lib/cups/$sub" "$work/serverbin/$sub"
done
for item in /usr/share/cups/*; do
    [ "$(basename "$item")" = model ] || ln -s "$item" "$work/data/$(basename "$item")"
done
ln -s "$prefix/share/cups/model" "$work/data/model"
chmod -R go-w "$work"

# A free port: nothing answers on it.
port=""
for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 40000))
    if ! (exec 3<> "/dev/tcp/127.0.0.1/$candidate") 2> /dev/null; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || fail "no free port"

if [ "$(id -u)" -eq 0 ]; then
    run_user=lp
    run_group=lp
    system_group=root
else
    run_user=$(id -un)
    run_group=$(id -gn)
    system_group=$run_group
fi
cat > "$work/etc/cups-files.conf" << EOF
ServerRoot $work/etc
DataDir $work/data
ServerBin $work/serverbin
RequestRoot $work/spool
TempDir $work/spool/tmp
StateDir $work/state
CacheDir $work/cache
AccessLog $work/log/access_log
ErrorLog $work/log/error_log
PageLog $work/log/page_log
FileDevice Yes
User $run_user
Group $run_group
SystemGroup $system_group
EOF
cat > "$work/etc/cupsd.conf" << EOF
Listen 127.0.0.1:$port
Listen $work/cups.sock
LogLevel debug
ErrorPolicy abort-job
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
# A sanitizer build's filter gets the run's sanitizer settings (the server clears the
# environment of its filters); leaks are not looked for unless the run asks for it.
sanitized=""
if readelf --dyn-syms "$filter" 2> /dev/null | grep -q "__asan_init"; then
    sanitized=1
    echo "SetEnv ASAN_OPTIONS ${ASAN_OPTIONS:-detect_leaks=0}" >> "$work/etc/cups-files.conf"
    for var in UBSAN_OPTIONS LSAN_OPTIONS; do
        if [ -n "${!var:-}" ]; then
            echo "SetEnv $var ${!var}" >> "$work/etc/cups-files.conf"
        fi
    done
fi
cupsd -f -c "$work/etc/cupsd.conf" -s "$work/etc/cups-files.conf" > "$work/log/cupsd.out" 2>&1 &
cupsd_pid=$!
export CUPS_SERVER="$work/cups.sock"
for _ in $(seq 1 100); do
    if lpstat -r 2> /dev/null | grep -q "is running"; then
        break
    fi
    kill -0 "$cupsd_pid" 2> /dev/null || fail "cupsd ended: $(cat "$work/log/cupsd.out")"
    sleep 0.05
done
lpstat -r | grep -q "is running" || fail "the server does not answer"
lpstat -h "127.0.0.1:$port" -r | grep -q "is running" || fail "the server does not answer on its port"

# The model is found where the server looks for driver PPDs.
model=$(lpinfo -m | grep "KOLVA LP-C800" | cut -d' ' -f1 || true)
[ "$model" = "kolva/KOLVA-LP.ppd" ] || fail "lpinfo -m does not list the model (got '$model')"

device="$work/out/device.prn"
lpadmin -p kvlp -E -v "file://$device" -m "$model" 2> "$work/log/lpadmin.err" ||
    fail "lpadmin: $(cat "$work/log/lpadmin.err")"
lpstat -p kvlp | grep -q "is idle" || fail "the new queue is not ready: $(lpstat -p kvlp)"

job_id() { sed -n 's/^request id is kvlp-\([0-9]*\).*/\1/p'; }
# Waits until the job leaves the queue; false after the given number of tenths of a second.
wait_done() {
    local id=$1 tenths=$2
    for _ in $(seq 1 "$tenths"); do
        if ! lpstat -W not-completed -o kvlp | grep -q "^kvlp-$id "; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}
# The server's own word on a job's end.
logged() { grep -q "\[Job $1\] $2" "$work/log/error_log"; }
completed() { lpstat -W completed -o kvlp | grep -q "^kvlp-$1 " && logged "$1" "Job completed."; }
# The queue is idle and accepts jobs, within a second.
queue_ready() {
    for _ in $(seq 1 10); do
        if lpstat -p kvlp | grep -q "is idle" && lpstat -a kvlp | grep -q "accepting"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# The filter finds the installed tree by itself. What it writes at run time goes under its job's
# TMPDIR, the server's TempDir, never into the program tree: the debug folder lives there, its
# levels owned by the server's filter user and writable by nobody else.
tmp_dir="$work/spool/tmp"
debug_dir="$tmp_dir/Kolva/IJPrinter/pdftokqppage2log"
mkdir -p "$debug_dir"
[ "$(id -u)" -eq 0 ] && chown -R "$run_user:$run_group" "$tmp_dir/Kolva"
chmod 700 "$tmp_dir/Kolva" "$tmp_dir/Kolva/IJPrinter" "$debug_dir"
program_caches="$prefix/lib/kolva/root/Library/Caches"

# A printed job with options: 2 copies, duplex, 2-up, 300 dpi.
id=$(lp -d kvlp -n 2 -o sides=two-sided-long-edge -o number-up=2 -o Resolution=300dpi \
    "$sample" | job_id)
[ -n "$id" ] || fail "lp gave no job"
wait_done "$id" 200 || fail "job $id did not end"
completed "$id" || fail "job $id did not complete"
"$decoder" "$device" "$work/out/page" > "$work/out/decode.txt" 2>&1 || fail "decode: $(cat "$work/out/decode.txt")"
# Per copy one duplex sheet: its 2-up side with both pages, and a blank side. At 300 dpi the
# side is about half the 600 dpi one.
grep -q "^job: 4 page(s)" "$work/out/decode.txt" || fail "pages: $(cat "$work/out/decode.txt")"
sizes=$(sed -n 's/^page [0-9]*: \([0-9]*x[0-9]*\),.*/\1/p' "$work/out/decode.txt")
[ "$sizes" = $'2384x3408\n2384x3408' ] || fail "inked sides at 300 dpi: $(cat "$work/out/decode.txt")"
ls "$work"/out/page-*.png > /dev/null 2>&1 || fail "no PNG pages"
[ -n "$(find "$debug_dir" -type f)" ] || fail "the filter did not use the installed root tree"
rm -rf "$debug_dir"
settings=$(strings "$device" | head -n 200)
# The server's default colour mode of the queue is colour: the job prints in colour.
for want in DuplexPrint=1 Nup=1 InputResolutionH=300 ColorID=1; do
    grep -q "$want" <<< "$settings" || fail "job setting $want missing"
done
jobs_printed="$id:4"   # job:sides, for the page log

# Prints a job with the given lp arguments, waits for it to complete and decodes the device file
# into $work/out/<name>.txt; sets $id.
print_job() {
    local name=$1
    shift
    id=$(lp -d kvlp "$@" | job_id)
    [ -n "$id" ] || fail "lp gave no job for $name"
    wait_done "$id" 300 || fail "job $id ($name) did not end"
    completed "$id" || fail "job $id ($name) did not complete: $(grep "\[Job $id\]" "$work/log/error_log" | grep -v '^D' | tail -n 5)"
    "$decoder" "$device" "$work/out/$name" > "$work/out/$name.txt" 2>&1 ||
        fail "decode of $name: $(cat "$work/out/$name.txt")"
}
# Raster records of the decoded page n of a job.
records() { sed -n "s/^page $2: [0-9x]*, \([0-9]*\) raster record.*/\1/p" "$work/out/$1.txt"; }

# Page ranges are applied before the sheets are made, with lp -P or the option itself; the copies
# repeat the selected pages.
print_job ranges -P 2 -o Resolution=300dpi "$sample"
grep -q "^job: 1 page(s)" "$work/out/ranges.txt" || fail "lp -P 2: $(cat "$work/out/ranges.txt")"
jobs_printed="$jobs_printed $id:1"
print_job plain -o page-ranges=1 -o Resolution=300dpi "$sample"
grep -q "^job: 1 page(s)" "$work/out/plain.txt" || fail "page-ranges=1: $(cat "$work/out/plain.txt")"
cmp -s "$work/out/plain-1.png" "$work/out/ranges-1.png" && fail "pages 1 and 2 printed the same"
jobs_printed="$jobs_printed $id:1"
print_job copies -n 2 -o page-ranges=2- -o Resolution=300dpi "$sample"
grep -q "^job: 2 page(s)" "$work/out/copies.txt" || fail "page-ranges=2-, 2 copies: $(cat "$work/out/copies.txt")"
cmp -s "$work/out/ranges-1.png" "$work/out/copies-2.png" || fail "the copies do not print page 2"
jobs_printed="$jobs_printed $id:2"

# Marks as the server's filter user: the trust mark's tint block is made in the caches under the
# job's TMPDIR and covers the whole sheet; nothing lands in the program tree.
print_job trust -o page-ranges=1 -o Resolution=300dpi -o KVIJ_TrMk=1 -o KVIJ_TrMS=1 \
    -o KVIJ_TrT1=Q09QWQ== "$sample"
grep -q "^job: 1 page(s)" "$work/out/trust.txt" || fail "trust mark: $(cat "$work/out/trust.txt")"
[ "$(records trust 1)" -gt "$(records plain 1)" ] ||
    fail "no tint block on the sheet: $(cat "$work/out/trust.txt") against $(cat "$work/out/plain.txt")"
[ "$(stat -c %U "$tmp_dir/Kolva/IJPrinter/PrintCache")" = "$run_user" ] ||
    fail "the tint block was not made under the job's TMPDIR as $run_user"
[ -z "$(find "$program_caches" -mindepth 1 2> /dev/null)" ] ||
    fail "run-time files in the program tree: $(find "$program_caches" -mindepth 1)"
jobs_printed="$jobs_printed $id:1"
# A stamp and a header; a stamp text that cannot be decoded prints without the stamp, and says why.
print_job stamp -o page-ranges=1 -o Resolution=300dpi -o KVIJ_StMk=1 -o KVIJ_StTx=Q09QWQ== \
    -o UseCenterHeader=1 "$sample"
grep -q "^job: 1 page(s)" "$work/out/stamp.txt" || fail "stamp: $(cat "$work/out/stamp.txt")"
jobs_printed="$jobs_printed $id:1"
# Set to expect the failure of a filter whose stamp failure still ends the job.
bad_stamp_expected_to_fail=""
id=$(lp -d kvlp -o page-ranges=1 -o Resolution=300dpi -o KVIJ_StMk=1 -o KVIJ_StTx=A "$sample" | job_id)
for _ in $(seq 1 300); do
    wait_done "$id" 1 && break
    logged "$id" "Job stopped due to filter errors" && break
done
if completed "$id"; then
    "$decoder" "$device" "$work/out/bad-stamp" > "$work/out/bad-stamp.txt" 2>&1 ||
        fail "decode of the bad stamp: $(cat "$work/out/bad-stamp.txt")"
    grep -q "^job: 1 page(s)" "$work/out/bad-stamp.txt" ||
        fail "bad stamp: $(cat "$work/out/bad-stamp.txt")"
    grep -q "^W .*\[Job $id\] " "$work/log/error_log" ||
        fail "no WARNING for the stamp text of job $id"
    jobs_printed="$jobs_printed $id:1"
elif [ -n "$bad_stamp_expected_to_fail" ]; then
    echo "XFAIL: the job with a stamp text that cannot be decoded does not print yet"
    cancel "kvlp-$id" 2> /dev/null || true
    wait_done "$id" 50 || fail "the bad stamp job $id could not be cancelled"
    cupsenable kvlp 2> /dev/null || /usr/sbin/cupsenable kvlp
    queue_ready || fail "the queue is not ready after the bad stamp job: $(lpstat -p kvlp)"
else
    fail "the job with a stamp text that cannot be decoded did not print"
fi

# A long job cancelled while it prints ends within a second and leaves the queue ready.
id=$(lp -d kvlp -n 200 "$sample" | job_id)
for _ in $(seq 1 100); do
    if logged "$id" "Printing copy" && lpstat -p kvlp | grep -q "now printing kvlp-$id"; then
        break
    fi
    sleep 0.05
done
lpstat -p kvlp | grep -q "now printing kvlp-$id" || fail "job $id is not printing"
start=$(date +%s%N)
cancel "kvlp-$id"
wait_done "$id" 10 || fail "the cancelled job $id did not end within a second"
echo "cancel took $((($(date +%s%N) - start) / 1000000)) ms"
logged "$id" "Job canceled by" || fail "job $id was not cancelled"
logged "$id" "Job completed." && fail "the cancelled job $id completed"
queue_ready || fail "the queue is not ready after the cancel: $(lpstat -p kvlp)"
# The filter says once that the job was cancelled; no error reaches the printer's state.
for _ in $(seq 1 20); do
    logged "$id" "pdftokqppage2: the job was cancelled" && break
    sleep 0.05
done
[ "$(grep -c "\[Job $id\] pdftokqppage2: the job was cancelled" "$work/log/error_log")" = 1 ] ||
    fail "the cancelled job $id did not say so once: $(grep "\[Job $id\]" "$work/log/error_log" | tail -n 5)"
grep -q "^E .*\[Job $id\]" "$work/log/error_log" &&
    fail "the cancel of job $id was reported as an error: $(grep "^E .*\[Job $id\]" "$work/log/error_log")"
lpstat -l -p kvlp | grep -qi "could not\|error" && fail "printer state after the cancel: $(lpstat -l -p kvlp)"

# A malformed PDF ends its job with the filter's error in the server's log; the queue stays ready.
printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%%%EOF\n' \
    > "$work/bad.pdf"
id=$(lp -d kvlp "$work/bad.pdf" | job_id)
# A filter's failure stops the job (it stays, not printing); the server says so in its log.
for _ in $(seq 1 100); do
    logged "$id" "Job stopped due to filter errors" && break
    wait_done "$id" 1 && break
done
logged "$id" "Job stopped due to filter errors" || wait_done "$id" 1 ||
    fail "the malformed job $id did not end"
logged "$id" "Job completed." && fail "the malformed job $id completed"
grep -q "^E .*\[Job $id\] pdftokqppage2: " "$work/log/error_log" ||
    fail "no filter error of job $id in the log"
queue_ready || fail "the queue is not ready after the malformed job: $(lpstat -p kvlp)"
next=$(lp -d kvlp "$sample" | job_id)
wait_done "$next" 200 || fail "job $next after the malformed one did not end"
completed "$next" || fail "job $next after the malformed one did not complete"
jobs_printed="$jobs_printed $next:2"

# The server's page log counts each job's sides from the filter's accounting lines.
for entry in $jobs_printed; do
    job=${entry%%:*}
    grep -q "^kvlp [^ ]* $job \[[^]]*\] total ${entry##*:} " "$work/log/page_log" ||
        fail "page log of job $job, ${entry##*:} sides: $(grep "^kvlp [^ ]* $job " "$work/log/page_log")"
done

# CUPS's own filter runner with the installed PPD and its filters (-e) gives printer data. It
# hands its filters no sanitizer settings, so a sanitizer build leaves this step out.
if [ -n "$sanitized" ]; then
    echo "PASS (cupsfilter left out: sanitizer build)"
    exit 0
fi
cupsfilter -e -c "$work/etc/cups-files.conf" -p "$prefix/share/cups/model/kolva/KOLVA-LP.ppd" \
    -m printer/foo -o Resolution=300dpi "$sample" > "$work/out/cupsfilter.prn" 2> "$work/log/cupsfilter.err" ||
    fail "cupsfilter: $(tail -n 20 "$work/log/cupsfilter.err")"
"$decoder" "$work/out/cupsfilter.prn" "$work/out/cf" > "$work/out/cf.txt" 2>&1 ||
    fail "cupsfilter output: $(cat "$work/out/cf.txt")"
[ "$(grep -c "^page [12]: 2384x3408, [0-9]* raster record" "$work/out/cf.txt")" = 2 ] ||
    fail "cupsfilter pages: $(cat "$work/out/cf.txt")"

echo "PASS"
