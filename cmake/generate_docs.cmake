# Writes the manual pages and the shell completion scripts by running the built quillbank, so that
# both come from the same command tree as its help. Called by the quillbank-docs target:
#   cmake -DQUILLBANK=<binary> [-DSANDBOX=<binary>] [-DCHANGELOG=<file>] -DOUT=<directory> -P generate_docs.cmake
file(REMOVE_RECURSE ${OUT}/man1 ${OUT}/completions ${OUT}/changelog.gz)
file(MAKE_DIRECTORY ${OUT}/completions)
execute_process(COMMAND ${QUILLBANK} __man ${OUT}/man1 COMMAND_ERROR_IS_FATAL ANY)

# The sandbox has no command tree: its page is its --help text, kept as printed.
if(SANDBOX)
  execute_process(COMMAND ${SANDBOX} --help OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${QUILLBANK} --version OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
  string(STRIP "${version}" version)
  string(REPLACE "quillbank version " "quillbank " version "${version}")
  foreach(text help version)
    string(REPLACE "\\" "\\e" ${text} "${${text}}")
    string(REPLACE "-" "\\-" ${text} "${${text}}")
    string(REPLACE "'" "\\(aq" ${text} "${${text}}")
    string(REGEX REPLACE "(^|\n)\\." "\\1\\\\&." ${text} "${${text}}")
  endforeach()
  file(WRITE ${OUT}/man1/quillbank-sandbox.1
    ".TH \"QUILLBANK\\-SANDBOX\" 1 \"\" \"${version}\" \"User Commands\"\n"
    ".nh\n.ad l\n"
    ".SH NAME\nquillbank\\-sandbox \\- local stand\\-in for the QuillBank service\n"
    ".SH DESCRIPTION\n.nf\n${help}.fi\n"
    ".SH \"SEE ALSO\"\n\\fBquillbank\\fR(1)\n")
endif()
# Installed pages and the changelog are compressed as Debian policy asks: best compression, no name
# or time stamp.
file(GLOB pages ${OUT}/man1/*.1)
execute_process(COMMAND gzip -9nf ${pages} COMMAND_ERROR_IS_FATAL ANY)
if(CHANGELOG)
  execute_process(COMMAND gzip -9nc ${CHANGELOG} OUTPUT_FILE ${OUT}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
endif()
foreach(shell_and_file "bash;quillbank" "zsh;_quillbank" "fish;quillbank.fish")
  list(GET shell_and_file 0 shell)
  list(GET shell_and_file 1 name)
  execute_process(COMMAND ${QUILLBANK} completion ${shell} OUTPUT_FILE ${OUT}/completions/${name} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(TOUCH ${OUT}/stamp)
