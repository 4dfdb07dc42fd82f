# kx_include_roots(<set> <entry>...): makes the include root of one layer set,
# ${CMAKE_BINARY_DIR}/include-roots/<set>, holding a symbolic link for each entry, and
# sets KX_ROOTS_<set> to that root and include/ (the public header).
#
# An entry is a directory of the tree relative to its top ("logic", "utils/kxlog"),
# reached under the same name ("logic/CKXLogics.h", "utils/kxlog/merge.h"); or
# "<name>=<directory>", reached under another name ("harness=tests/harness" lets
# "harness/kxsim_process.h" resolve).
function(kx_include_roots set)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${set})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(entry ${ARGN})
    if(entry MATCHES "^([^=]+)=(.+)$")
      set(name ${CMAKE_MATCH_1})
      set(target ${CMAKE_MATCH_2})
    else()
      set(name ${entry})
      set(target ${entry})
    endif()
    get_filename_component(parent ${root}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${KX_ROOT}/${target} ${root}/${name} SYMBOLIC)
  endforeach()
  set(KX_ROOTS_${set} ${root} ${KX_ROOT}/include PARENT_SCOPE)
endfunction()
