// The program's own Portuguese texts, kept together so that a change of wording is one edit here
// and the tests that check them follow it.
//
// The program's name is written as a title, "Remover Linhas em Branco" (the window, the menus, the
// installer); what it does to a file, as a sentence, "Remover linhas em branco" (Explorer's entry,
// "Enviar para", the help's description).
#pragma once

namespace limpa::texts {

// Around a path in every message, as the progress window and the toolkit's dialogs quote.
inline constexpr char open_quote[] = "\u201C";
inline constexpr char close_quote[] = "\u201D";

// The command line's help and its usage errors.
inline constexpr char usage_label[] = "Uso";
inline constexpr char options_label[] = "OPÇÕES";
inline constexpr char options_group[] = "Opções";
inline constexpr char arguments_label[] = "Argumentos";
inline constexpr char required_label[] = "(obrigatório)";
#ifdef _WIN32
inline constexpr char help_option_help[] = "Mostra esta ajuda e sai; /? faz o mesmo.";
inline constexpr char more_help[] = "Use --help ou /? para mais informações.";
#else
inline constexpr char help_option_help[] = "Mostra esta ajuda e sai.";
inline constexpr char more_help[] = "Use --help para mais informações.";
#endif
inline constexpr char help_takes_no_value[] = "a opção --help não aceita valor";
inline constexpr char unknown_option[] = "opção desconhecida: ";
// After an unknown option that could be a file's name ("-1.txt").
inline constexpr char hyphen_hint[] =
    " (se o nome do arquivo começa com hífen, escreva -- antes dele)";
inline constexpr char one_surplus_argument[] = "só um arquivo pode ser indicado; argumento a mais:";
inline constexpr char surplus_arguments[] = "só um arquivo pode ser indicado; argumentos a mais:";
inline constexpr char missing_source[] = "falta o arquivo de origem (input_file)";
inline constexpr char output_failed[] = "Erro ao escrever na saída padrão: ";
inline constexpr char argument_not_unicode[] = "Erro: argumento que não é texto Unicode válido: ";

// The window that could not be opened, and what can be done instead.
inline constexpr char window_failed[] = "Erro: não foi possível abrir a janela: ";
inline constexpr char no_graphical_environment[] = "nenhum ambiente gráfico disponível";
inline constexpr char command_line_instead[] =
    ".\nPara limpar um arquivo pela linha de comando: limpa-linhas ARQUIVO\n";
inline constexpr char own_path_unknown[] = "não foi possível localizar o próprio programa";
inline constexpr char module_not_found[] = " não foi encontrado junto ao programa";
inline constexpr char module_lacks_function[] = " não tem a função ";
// After every failure to load the window's module: it comes only with the program.
inline constexpr char reinstall[] = "; reinstale o limpa-linhas";

// The file layer: what it could not do to which file, then, after a colon, why.
inline constexpr char locate_destination[] = "não foi possível localizar o arquivo de destino";
inline constexpr char destination_links_to_source[] =
    "o destino é um link para o próprio arquivo de origem; nada foi alterado. Apague ou "
    "renomeie esse link e tente de novo.";
inline constexpr char another_program_writes[] =
    "outro programa está gravando este arquivo agora; tente de novo quando ele terminar";
inline constexpr char another_program_reads[] =
    "outro programa está lendo este arquivo agora e o bloqueou contra gravação; tente de novo "
    "quando ele terminar";
// On Windows, a program that has the file open without letting it be replaced (as office programs
// hold the files they show).
inline constexpr char open_in_another_program[] =
    "o arquivo está aberto em outro programa, que não deixa substituí-lo; feche-o lá e tente de "
    "novo";
// On Windows, a name the system keeps for a device whatever its extension ("NUL.txt"); the
// device's name follows in parentheses.
inline constexpr char reserved_device_name[] =
    "esse nome é reservado pelo Windows para um dispositivo";
inline constexpr char rename_it[] = ", não é um arquivo; renomeie-o";
// Where a replace removed the earlier file and could not move the new one in; its path follows.
inline constexpr char result_kept_at[] = "; o resultado completo ficou em ";
inline constexpr char swapped_while_opened[] =
    "o arquivo foi trocado por outro enquanto estava sendo aberto; tente de novo";
inline constexpr char is_folder[] = "é uma pasta";
inline constexpr char destination_is_socket[] =
    "é um socket, não um arquivo em que se possa gravar";
inline constexpr char fifo_without_reader[] = "é um FIFO que nenhum programa está lendo";
inline constexpr char untrusted_link[] =
    "é um link simbólico de outro usuário, numa pasta em que outros podem gravar, para um "
    "arquivo que não existe; o link não foi seguido";
inline constexpr char bind_mounted[] =
    "o arquivo está montado sobre este caminho (bind mount) e não pode ser substituído; o "
    "arquivo de origem não foi alterado";
inline constexpr char source_shrank[] =
    "o arquivo de origem diminuiu enquanto estava sendo lido; tente de novo quando nenhum outro "
    "programa o estiver alterando";
inline constexpr char spill_file_failed[] =
    "não foi possível usar um arquivo temporário (necessário para linhas muito longas) na pasta "
    "temporária do sistema";

// Hints after invalid UTF-8 whose bytes look like another encoding.
inline constexpr char utf16_from_notepad_hint[] =
    "O arquivo parece estar em UTF-16 (o que o Bloco de Notas chama de \u201CUnicode\u201D): "
    "abra-o num editor de texto e salve-o de novo com a codificação UTF-8.";
inline constexpr char utf16_hint[] =
    "O arquivo parece estar em UTF-16: abra-o num editor de texto e salve-o de novo com a "
    "codificação UTF-8.";
inline constexpr char windows_1252_hint[] =
    "O arquivo parece estar em Windows-1252 (o \u201CANSI\u201D do Windows): abra-o num editor de "
    "texto e salve-o de novo com a codificação UTF-8.";

// What a failed copy left at the destination, told after the failure.
inline constexpr char lines_before_failure_kept[] =
    "O arquivo de destino ficou só com as linhas anteriores ao erro.";
inline constexpr char no_line_kept[] =
    "Nenhuma linha foi gravada: o arquivo de destino ficou vazio.";

// Several files handed over at once by the desktop: the progress ("Arquivo 2 de 5:") and the one
// box at the end ("1 de 3 arquivos foi limpo", "nenhum dos 2 arquivos foi limpo").
inline constexpr char cancel_label[] = "Cancelar";
inline constexpr char batch_file_number[] = "Arquivo ";
inline constexpr char batch_of[] = " de ";
inline constexpr char batch_none_of[] = "nenhum dos ";
inline constexpr char batch_one_cleaned[] = " arquivos foi limpo";
inline constexpr char batch_many_cleaned[] = " arquivos foram limpos";
inline constexpr char batch_done[] = "Processamento concluído: ";
inline constexpr char batch_where_saved[] =
    ", cada um salvo na pasta de origem, com \u201C - limpo.txt\u201D no nome.";
inline constexpr char batch_cancelled[] = "Processamento cancelado: ";
inline constexpr char batch_rest_left[] = "; os que faltavam ficaram como estavam.";
inline constexpr char batch_one_failed[] = "Um não pôde ser limpo:";
inline constexpr char batch_many_failed[] = " não puderam ser limpos:";

}  // namespace limpa::texts
