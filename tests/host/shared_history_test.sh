#!/usr/bin/env bash
# Working folders sharing one history on a throwaway PostgreSQL cluster: clone, commit, push and
# pull between two and three of them, a push refused until a pull, a pull that would overwrite a
# change, drawing locks between roles, a role that may only read, and a server whose rows were
# edited by hand to lead rvk outside the repository or to hand it damaged copies.
# Usage: shared_history_test.sh <path to rvk or rvk.exe>
# rvk.exe runs under Wine and reaches the server over the loopback address, as a Windows
# machine of the office would reach it over the network.
set -euo pipefail
# shellcheck source=server_session.sh
source "$(dirname "$0")/server_session.sh" "$1"
super() { psql -X -At -v ON_ERROR_STOP=1 "$pg_super" -c "$1"; }
server_head() { super 'SELECT coalesce(id, 0) FROM rvk.head'; }

expect 0 "created an empty" -- rvk remote create "$pg_admin"
expect 0 "already" -- rvk remote create "$pg_admin"
expect 1 "password" -- rvk remote create "$pg_admin password=x"
expect 1 "password" -- rvk clone "postgresql://admin:secret@localhost/rvk" "$base/nowhere"

# Three folders: one starts the history, two clone it.
mkdir "$base/a"
cd "$base/a"
rvk init >/dev/null
printf 'plan\n' >plan.txt
head -c 200000 /dev/urandom >site.dwg
mkdir sub && printf 'note\n' >sub/note.txt
rvk stage --all >/dev/null
rvk commit -m first >/dev/null
expect 0 "remote set" -- rvk remote set "$pg_drafter1"
expect 0 "pushed 1 commit" -- rvk push
cd "$base"
expect 0 "cloned 1 commit" -- rvk clone "$pg_drafter2" "$base/b"
expect 0 "cloned 1 commit" -- rvk clone "$pg_reader" "$base/c"
for f in plan.txt site.dwg sub/note.txt; do
    cmp -s "a/$f" "b/$f" || fail "clone b differs in $f"
    cmp -s "a/$f" "c/$f" || fail "clone c differs in $f"
done
[ -z "$(cd b && rvk status)" ] || fail "a fresh clone has changes: $(cd b && rvk status)"

# b pushes; a's push after it is refused, then lands after a pull that puts a's commit on top.
cd "$base/b"
printf 'by b\n' >>plan.txt
rvk stage plan.txt >/dev/null && rvk commit -m "b edits plan" >/dev/null
expect 0 "pushed 1 commit" -- rvk push
cd "$base/a"
rvk lock site.dwg >/dev/null
head -c 1000 /dev/urandom >>site.dwg
rvk stage site.dwg >/dev/null && rvk commit -m "a edits site" >/dev/null
expect 1 "run rvk pull first" -- rvk push
expect 0 "put on top" -- rvk pull
grep -q 'by b' plan.txt || fail "pull did not bring b's change"
expect 0 "pushed 1 commit" -- rvk push
[ "$(server_head)" = 3 ] || fail "the server's head is $(server_head), not 3"
cd "$base/c"
expect 0 "pulled 2 commits" -- rvk pull
cmp -s site.dwg "$base/a/site.dwg" || fail "c did not get a's drawing"
[ "$(cut -f1,5 <(rvk log) | tr '\n' ' ')" = "3	a edits site 2	b edits plan 1	first " ] ||
    fail "the log of c is $(rvk log)"

# A pull refuses to overwrite a local change, and changes nothing.
cd "$base/a"
printf 'a again\n' >>plan.txt && rvk stage plan.txt >/dev/null && rvk commit -m a3 >/dev/null
expect 0 "pushed" -- rvk push
cd "$base/b"
printf 'b unsaved\n' >>plan.txt
cp plan.txt "$base/kept"
expect 1 "plan.txt" -- rvk pull
cmp -s plan.txt "$base/kept" || fail "a refused pull changed plan.txt"
[ "$(rvk log | head -n1 | cut -f1)" = 2 ] || fail "a refused pull moved HEAD"
cp "$base/a/plan.txt" plan.txt
expect 0 "pulled 2 commits" -- rvk pull

# The reader may clone and pull, never push or lock.
cd "$base/c"
expect 0 "pulled 1 commit" -- rvk pull
printf 'reader\n' >reader.txt && rvk stage reader.txt >/dev/null && rvk commit -m r >/dev/null
expect 1 "permission denied" -- rvk push
expect 1 "permission denied" -- rvk lock plan.txt

# Locks between two roles; the administrator alone forces one open.
cd "$base/a"
expect 0 "locked site.dwg" -- rvk lock site.dwg
expect 0 "site.dwg	drafter1" -- rvk locks
cd "$base/b"
expect 1 "locked by 'drafter1'" -- rvk lock site.dwg
# Another's lock leaves the drawing read-only here; a drafter who writes it all the same sees
# whose lock it is on the status line.
[ "$(stat -c %A site.dwg)" = -r--r--r-- ] || fail "a drawing locked by another is $(stat -c %A site.dwg)"
chmod u+w site.dwg && printf 'x' >>site.dwg
expect 0 "M  site.dwg  (locked by 'drafter1' since" -- rvk status
rvk stage site.dwg >/dev/null && rvk commit -m "b on a's lock" >/dev/null
expect 1 "locked by 'drafter1'" -- rvk push
expect 1 "locked by 'drafter1'" -- rvk unlock site.dwg
expect 1 "rvk_admin" -- rvk unlock --force site.dwg
mkdir "$base/admin" && cd "$base/admin" && rvk init >/dev/null && rvk remote set "$pg_admin" >/dev/null
expect 0 "unlocked site.dwg" -- rvk unlock --force site.dwg
cd "$base/b"
copies_before=$(super 'SELECT count(*) FROM rvk.copies')
expect 1 "site.dwg is not locked by you: lock it first" -- rvk push
# Refused before its copies went: a drawing is not uploaded only to be turned away.
[ "$(super 'SELECT count(*) FROM rvk.copies')" = "$copies_before" ] ||
    fail "a push refused for a missing lock sent its copies"
expect 0 "locked site.dwg" -- rvk lock site.dwg
expect 0 "pushed 1 commit" -- rvk push
[ "$(super "SELECT count(*) FROM rvk.locks WHERE holder = 'drafter2'")" = 0 ] || fail "the push kept b's lock"

# A hostile server: rows edited by hand. Each pull is refused, reported, and writes nothing
# outside the repository.
hostile() {
    local sql=$1 text=$2
    rm -rf "$base/h" "$base/evil" "$base/escape"
    mkdir "$base/evil"
    psql -X -q "$pg_super" -c "BEGIN; $sql; COMMIT" || fail "could not forge: $sql"
    cd "$base"
    expect 1 "$text" -- rvk clone "$pg_drafter1" "$base/h"
    [ -z "$(ls -A "$base/evil")" ] && [ ! -e "$base/escape" ] || fail "$sql wrote outside the repository"
    [ ! -e "$base/h/site.dwg" ] || fail "$sql: the clone took files from a refused history"
    psql -X -q "$pg_super" -c "DELETE FROM rvk.changes WHERE commit_id > $head_now; DELETE FROM rvk.commits WHERE id > $head_now; UPDATE rvk.head SET id = $head_now" >/dev/null
}
# A forged commit after the real ones, naming the copy of plan.txt under other paths or URLs.
head_now=$(server_head)
url=$(psql -X -At "$pg_super" -c "SELECT url FROM rvk.changes WHERE path = 'plan.txt' ORDER BY commit_id DESC LIMIT 1")
sha=$(psql -X -At "$pg_super" -c "SELECT sha256 FROM rvk.changes WHERE path = 'plan.txt' ORDER BY commit_id DESC LIMIT 1")
forge() {  # forge PATH URL SHA
    echo "INSERT INTO rvk.commits (id, parent, time, message, digest) VALUES ($((head_now + 1)), $head_now, 0, 'x', 'x');
          INSERT INTO rvk.changes VALUES ($((head_now + 1)), '$1', '$2', '$3');
          UPDATE rvk.head SET id = $((head_now + 1))"
}
# The forger undoes its commits afterwards, which the server's rule that history only grows
# would refuse.
psql -X -q "$pg_super" -c "ALTER TABLE rvk.changes DROP CONSTRAINT changes_url_sha256_fkey;
                           ALTER TABLE rvk.head DISABLE TRIGGER head_only_grows" >/dev/null
for bad in "../escape" "$base/evil/x" ".rvk/rvk.state" "sub/../../escape"; do
    hostile "$(forge "$bad" "$url" "$sha")" "outside the working tree"
done
hostile "$(forge plan.txt "tf:../../../evil/x#1" "$sha")" "names a copy outside .rvk"
# A copy whose bytes do not match its digest: chunks (as long as before) and their own digests
# rewritten alike.
psql -X -q "$pg_super" -c "UPDATE rvk.copy_chunks SET data = decode(repeat('78', length(data)), 'hex'),
                           chunk_sha256 = encode(sha256(decode(repeat('78', length(data)), 'hex')), 'hex')
                           WHERE url = '$url'" >/dev/null
cd "$base"
expect 1 "does not match its digest" -- rvk clone "$pg_drafter1" "$base/h2"
[ ! -e "$base/h2/plan.txt" ] || fail "a damaged copy reached the working tree"

# Without its server, status still works, and says why it shows no locks.
bash "$pg_server" stop "$base/pg" >/dev/null
cd "$base/b"
expect 0 "locks not shown" -- rvk status

if [ "$failures" -gt 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "shared history: all checks passed"
