# The executable and its runnable program folder in build/bin: translations beside it,
# and the sample config.ini copied only when absent so the operator's edits survive.
add_executable(zrim-source-server app/main.cpp)
target_compile_definitions(zrim-source-server PRIVATE ZRIM_VERSION="${PROJECT_VERSION}")
target_link_libraries(zrim-source-server PRIVATE zrim_ui zrim_engine zrim_httpserver zrim_app zrim_util)

qt_add_lrelease(zrim-source-server
  TS_FILES ${PROJECT_SOURCE_DIR}/translations/velloran_zh_CN.ts
  QM_FILES_OUTPUT_VARIABLE zrim_qm_files)
set_source_files_properties(${zrim_qm_files} PROPERTIES GENERATED TRUE)
add_custom_command(TARGET zrim-source-server POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${zrim_qm_files} $<TARGET_FILE_DIR:zrim-source-server>)

# qt_zh_CN.qm only names the catalogues it needs; the one for the widgets comes along.
foreach(qm qt_zh_CN.qm qtbase_zh_CN.qm)
  if(EXISTS /usr/share/qt6/translations/${qm})
    file(COPY /usr/share/qt6/translations/${qm} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
endforeach()

if(NOT EXISTS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/config.ini)
  file(COPY ${PROJECT_SOURCE_DIR}/config/config.ini DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endif()
