# The Windows programs under the emulator: a source whose name is not ASCII, given on the command
# line, is cleaned into its default destination with CR LF line ends, by the console program and
# by the window program alike; a failure without a display goes to standard error.
# cmake -D EMULATOR=wine64 -D CONSOLE_PROGRAM=limpa-linhas.com -D WINDOW_PROGRAM=limpa-linhas.exe
#       -D WORK_FOLDER=... -P windows_program_test.cmake
file(REMOVE_RECURSE "${WORK_FOLDER}")
file(MAKE_DIRECTORY "${WORK_FOLDER}/pasta ç")

function(expect_equal what actual expected)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${what}:\n  expected [${expected}]\n  got      [${actual}]")
    endif()
endfunction()

function(expect_bytes what file expected)
    file(READ "${file}" actual HEX)
    file(WRITE "${WORK_FOLDER}/expected" "${expected}")
    file(READ "${WORK_FOLDER}/expected" expected HEX)
    expect_equal("${what} (hex)" "${actual}" "${expected}")
endfunction()

# Output through files: a variable would lose the CR of CR LF, and a pipe would be held open by
# Wine's desktop process for seconds after the program ends.
function(run_program)
    execute_process(
        COMMAND ${ARGN}
        WORKING_DIRECTORY "${WORK_FOLDER}"
        RESULT_VARIABLE status
        OUTPUT_FILE "${WORK_FOLDER}/output.txt"
        ERROR_FILE "${WORK_FOLDER}/errors.txt"
    )
    file(READ "${WORK_FOLDER}/errors.txt" errors)
    set(status "${status}" PARENT_SCOPE)
    set(errors "${errors}" PARENT_SCOPE)
endfunction()

# um CR LF, a blank line, "  \t" LF, "dois" CR, a no-break space line, "três" without a line end.
string(ASCII 13 cr)
string(ASCII 9 tab)
set(no_break_space " ")
set(source_name "relatório 日本 😀.txt")
file(WRITE "${WORK_FOLDER}/pasta ç/${source_name}" "um${cr}\n${cr}\n  ${tab}\ndois${cr}${no_break_space}\ntrês")

# Started from a console or with its output redirected, the window program prints like its twin.
foreach(program IN ITEMS "${CONSOLE_PROGRAM}" "${WINDOW_PROGRAM}")
    file(REMOVE "${WORK_FOLDER}/pasta ç/relatório 日本 😀 - limpo.txt")
    run_program(${EMULATOR} "${program}" "pasta ç/${source_name}")
    expect_equal("${program}: exit status (standard error: ${errors})" "${status}" "0")
    expect_bytes("${program}: success line" "${WORK_FOLDER}/output.txt"
        "Processamento concluído. Arquivo salvo em: pasta ç\\relatório 日本 😀 - limpo.txt${cr}\n")
    expect_bytes("${program}: destination" "${WORK_FOLDER}/pasta ç/relatório 日本 😀 - limpo.txt"
        "um${cr}\ndois${cr}\ntrês")
endforeach()

# Arguments as Windows users type them: "/?" is the help, and a root-relative path written with
# slashes is a path, not an option.
run_program(${EMULATOR} "${CONSOLE_PROGRAM}" "/?")
expect_equal("exit status for /? (standard error: ${errors})" "${status}" "0")
file(READ "${WORK_FOLDER}/output.txt" help)
if(NOT help MATCHES "Caminho para o arquivo de origem")
    message(FATAL_ERROR "/? did not show the help: [${help}]")
endif()
# The help says that /? asks for it, as Windows users do.
if(NOT help MATCHES "/\\? faz o mesmo")
    message(FATAL_ERROR "the help does not mention /?: [${help}]")
endif()
file(WRITE "${WORK_FOLDER}/raiz.txt" "um\n\ndois\n")
string(REGEX REPLACE "^[A-Za-z]:" "" root_relative "${WORK_FOLDER}/raiz.txt")
run_program(${EMULATOR} "${CONSOLE_PROGRAM}" "${root_relative}")
expect_equal("exit status for ${root_relative} (standard error: ${errors})" "${status}" "0")
expect_bytes("destination of ${root_relative}" "${WORK_FOLDER}/raiz - limpo.txt" "um${cr}\ndois${cr}\n")

# A folder as the source: the reason in Portuguese, as every reason the program gives there.
run_program(${CMAKE_COMMAND} -E env --unset=DISPLAY ${EMULATOR} "${CONSOLE_PROGRAM}" "pasta ç")
expect_equal("exit status for a folder as the source" "${status}" "1")
if(NOT errors MATCHES "^Erro ao processar arquivos: não foi possível abrir o arquivo de origem “pasta ç”: é uma pasta")
    message(FATAL_ERROR "unexpected report for a folder as the source: [${errors}]")
endif()

# A missing source without a display: the reason on standard error instead of the box, status 1.
run_program(${CMAKE_COMMAND} -E env --unset=DISPLAY ${EMULATOR} "${CONSOLE_PROGRAM}" "falta ç.txt")
expect_equal("exit status for a missing source" "${status}" "1")
expect_bytes("standard output for a missing source" "${WORK_FOLDER}/output.txt" "")
if(NOT errors MATCHES "^Erro ao processar arquivos: não foi possível abrir o arquivo de origem “falta ç.txt”: ")
    message(FATAL_ERROR "unexpected report for a missing source: [${errors}]")
endif()
if(EXISTS "${WORK_FOLDER}/falta ç - limpo.txt")
    message(FATAL_ERROR "a destination was created for a missing source")
endif()

# From a console or a script, several files stay a usage error for both programs: status 2, and
# no file touched. Only the desktop hands over several at once.
file(WRITE "${WORK_FOLDER}/a.txt" "um\n\n")
file(WRITE "${WORK_FOLDER}/b.txt" "dois\n\n")
foreach(program IN ITEMS "${CONSOLE_PROGRAM}" "${WINDOW_PROGRAM}")
    run_program(${EMULATOR} "${program}" a.txt b.txt)
    expect_equal("${program}: exit status for two files (standard error: ${errors})" "${status}" "2")
    if(NOT errors MATCHES "argumento a mais: b.txt")
        message(FATAL_ERROR "${program}: unexpected report for two files: [${errors}]")
    endif()
    if(EXISTS "${WORK_FOLDER}/a - limpo.txt" OR EXISTS "${WORK_FOLDER}/b - limpo.txt")
        message(FATAL_ERROR "${program}: two files from a console were cleaned")
    endif()
endforeach()
