# vesko_embed_pages(TARGET target UI dir INTERFACE_SCRIPT file)
# Adds to TARGET a generated source holding every file of the page folder, Brotli-compressed,
# with the hash sources of the pages' inline scripts, and the page interface script.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(BROTLI_EXECUTABLE brotli REQUIRED)

function(vesko_embed_pages)
  cmake_parse_arguments(A "" "TARGET;UI;INTERFACE_SCRIPT" "" ${ARGN})
  file(GLOB ui_files CONFIGURE_DEPENDS ${A_UI}/*)
  set(out_dir ${CMAKE_BINARY_DIR}/pages)
  set(out_cpp ${out_dir}/pages_table.cpp)
  set(generator ${PROJECT_SOURCE_DIR}/tools/embed_pages.py)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND Python3::Interpreter ${generator} --ui ${A_UI} --brotli ${BROTLI_EXECUTABLE}
            --extra kPageInterface=${A_INTERFACE_SCRIPT} --cpp ${out_cpp}
    DEPENDS ${generator} ${ui_files} ${A_INTERFACE_SCRIPT}
    COMMENT "Embedding the pages"
    VERBATIM)
  target_sources(${A_TARGET} PRIVATE ${out_cpp})
endfunction()
