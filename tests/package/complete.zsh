#!/usr/bin/env zsh
# Types a command line into an interactive zsh on a pseudo-terminal, presses Tab once and Enter, and
# prints the words the completed line passed to quillbank (a stand-in function), so that the real
# completion system, loaded from $fpath, does the completing.
#   zsh -f complete.zsh <directory with _quillbank> <command line>
emulate -L zsh
zmodload zsh/zpty || exit 1
local dir=$1 line=$2 out chunk i
zpty qb zsh -f -i
zpty -w qb "PS1='%% '; unsetopt beep; fpath=(${(q)dir} \$fpath); autoload -U compinit; compinit -u -D"
# The marker is split in the typed text so that the echo of this line cannot be taken for the result.
zpty -w qb "quillbank() { print -r -- \"RES\"\"ULT<\$*>\" }"
zpty -w -n qb "$line"$'\t'
zpty -w -n qb $'\r'
for i in {1..100}; do
  zpty -r -t qb chunk && out+=$chunk
  [[ $out == *'RESULT<'*'>'* ]] && break
  sleep 0.1
done
zpty -d qb
[[ $out == *'RESULT<'*'>'* ]] || { print -ru2 -- "no completed line; the terminal showed: $out"; exit 1 }
out=${out#*RESULT<}
print -r -- "${out%%>*}"
