#!/usr/bin/env bash
# Builds the Debian package and checks it as a user meets it: the control fields and the file
# list, the programs run from an unpacked copy, every manual page rendered without a warning, tab
# completion from the installed scripts in real bash, zsh and fish, and no lintian error.
#   tests/package/check-package.sh [configured build tree to package from]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "check-package: $*" >&2
  failures=$((failures + 1))
}
# Runs a command; any output on standard error is a failure.
quiet() {
  local what=$1
  shift
  "$@" >"$tmp/out" 2>"$tmp/err" || fail "$what: exit status $?"
  [[ ! -s $tmp/err ]] || fail "$what: $(head -c 2000 "$tmp/err")"
}

args=(--output "$tmp")
[[ $# -gt 0 ]] && args+=(--build-dir "$1")
deb=$("$root/scripts/package" "${args[@]}" | tail -n 1)
[[ -f $deb ]] || { echo "check-package: no package built" >&2; exit 1; }
echo "== checking $(basename "$deb")"

# The programs run from an unpacked copy, and the package's version is theirs.
dpkg-deb -x "$deb" "$tmp/root"
usr=$tmp/root/usr
version=$("$usr/bin/quillbank" --version) || fail "quillbank --version failed"
[[ $version =~ ^quillbank\ version\ ([^ ]+)$ ]] || fail "unexpected version line: $version"
text=${BASH_REMATCH[1]:-}
"$usr/bin/quillbank-sandbox" --help >/dev/null 2>&1 || fail "quillbank-sandbox --help failed"

info=$(dpkg-deb --info "$deb")
field() { sed -n "s/^ $1: //p" <<<"$info"; }
[[ $(field Package) == quillbank ]] || fail "Package is $(field Package)"
[[ $(field Version) == "${text//-/\~}" ]] || fail "Version $(field Version) does not match $text"
[[ $(field Section) == utils && $(field Priority) == optional ]] || fail "Section or Priority missing"
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "Maintainer or Description missing"
depends=$(field Depends)
for library in libc6 libcurl4 libssl3 libsqlite3-0 libutf8proc2 libpsl5; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] || fail "Depends lacks $library: $depends"
done

contents=$(dpkg-deb --contents "$deb")
for path in usr/bin/quillbank usr/bin/quillbank-sandbox \
  usr/share/man/man1/quillbank.1.gz usr/share/man/man1/quillbank-setup-apple.1.gz \
  usr/share/man/man1/quillbank-migrate-purchases.1.gz usr/share/man/man1/quillbank-completion-bash.1.gz \
  usr/share/bash-completion/completions/quillbank usr/share/zsh/vendor-completions/_quillbank \
  usr/share/fish/vendor_completions.d/quillbank.fish \
  usr/share/doc/quillbank/README.md usr/share/doc/quillbank/copyright usr/share/doc/quillbank/changelog.gz; do
  grep -q " \./$path\$" <<<"$contents" || fail "missing $path"
done
grep -q "__man" <<<"$contents" && fail "the hidden __man command has a manual page"
grep -v ' root/root ' <<<"$contents" && fail "files not owned by root"
for program in quillbank quillbank-sandbox; do
  [[ $(file -b "$usr/bin/$program") == *", stripped"* ]] || fail "$program is not stripped"
done

# Every page renders, through man(1) and through groff with all warnings, without a complaint.
pages=("$usr"/share/man/man1/*.1.gz)
[[ ${#pages[@]} -ge 20 ]] || fail "only ${#pages[@]} manual pages"
for page in "${pages[@]}"; do
  name=$(basename "$page" .1.gz)
  quiet "man -l $name" env MANWIDTH=80 MANPAGER=cat man --warnings -l "$page"
  grep -q "^NAME" "$tmp/out" || fail "man -l $name shows no NAME section"
  # Every page's footer names the program's own version text.
  grep -qF "quillbank $text" "$tmp/out" || fail "man -l $name does not show the version $text"
  quiet "groff $name" bash -c 'zcat "$1" | groff -ww -man -Tutf8 -z' groff "$page"
done

# Completion, as each shell finds the installed script by itself.
expect() {
  local shell=$1 line=$2 want=$3 got=$4
  grep -qxF -- "$want" <<<"$got" || fail "$shell: '$line' completed to '$(tr '\n' ' ' <<<"$got")', not '$want'"
}
cases=("quillbank mig|migrate" "quillbank migrate pu|purchases" "quillbank setup apple --te|--team-id")

bash_completions=$usr/share/bash-completion/completions/quillbank
quiet "bash: source" bash --norc --noprofile -c 'source "$1" && complete -p quillbank' bash "$bash_completions"
# bash-completion's own loader sources the file inside a function, the way an installed script is met.
bash_complete() {
  XDG_DATA_DIRS=$usr/share bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    __load_completion quillbank || exit 1
    spec=$(complete -p quillbank) || exit 1
    function=${spec#*-F }
    function=${function%% *}
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    "$function" quillbank "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$@"
}
for case in "${cases[@]}"; do
  line=${case%%|*}
  read -ra words <<<"$line"
  [[ $line == *" " ]] && words+=("")
  quiet "bash: $line" bash_complete "${words[@]}"
  expect bash "$line" "${case#*|}" "$(cat "$tmp/out")"
done

zsh_completions=$usr/share/zsh/vendor-completions
quiet "zsh: source" zsh -f -c 'autoload -U compinit && compinit -u -D && source "$1"' zsh "$zsh_completions/_quillbank"
for case in "${cases[@]}"; do
  line=${case%%|*}
  quiet "zsh: $line" zsh -f "$root/tests/package/complete.zsh" "$zsh_completions" "$line"
  # The stand-in quillbank prints the arguments of the completed line.
  read -ra words <<<"${line#quillbank }"
  words[-1]=${case#*|}
  expect zsh "$line" "${words[*]}" "$(cat "$tmp/out")"
done

fish_completions=$usr/share/fish/vendor_completions.d/quillbank.fish
mkdir -p "$tmp/home"
quiet "fish: source" fish --no-config -c 'source $argv[1]' "$fish_completions"
for case in "${cases[@]}"; do
  line=${case%%|*}
  # fish looks in the vendor_completions.d of every XDG data directory, for commands on the PATH.
  quiet "fish: $line" env HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_DIRS="$usr/share" \
    PATH="$usr/bin:$PATH" \
    fish -c 'complete -C $argv[1]' "$line"
  expect fish "$line" "${case#*|}" "$(cut -f1 "$tmp/out")"
done

# lintian: warnings are shown, errors fail.
lintian --tag-display-limit 0 "$deb" >"$tmp/lintian" 2>&1 || true
cat "$tmp/lintian"
grep -q '^E: ' "$tmp/lintian" && fail "lintian reports errors"

if [[ $failures -gt 0 ]]; then
  echo "check-package: $failures failure(s)" >&2
  exit 1
fi
echo "== package checks passed"
