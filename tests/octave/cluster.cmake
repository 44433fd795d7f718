# The parallel package's cluster mode on loopback: a server (octave-pserver,
# without authentication) and a client that runs the SVM grid on it with
# netcellfun, whose results must equal the serial run's bit for bit.
#
# The server refuses to run as root and listens on every interface of its
# machine with no authentication, so it runs as nobody inside a network
# namespace of its own that has only a loopback: nothing outside can reach
# it. That takes root (CI is); elsewhere the test is skipped (exit 77).
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(UNSHARE unshare)
find_program(SETPRIV setpriv)
find_program(IP ip PATHS /usr/sbin /sbin)
find_program(PSERVER octave-pserver PATHS /usr/libexec /usr/lib/octave)
if(NOT uid STREQUAL "0" OR NOT UNSHARE OR NOT SETPRIV OR NOT IP OR NOT PSERVER)
  message(STATUS "cluster test skipped: needs root, unshare, setpriv, ip and octave-pserver")
  cmake_language(EXIT 77)
endif()
execute_process(COMMAND ${UNSHARE} --net --mount true RESULT_VARIABLE namespaces)
if(namespaces)
  message(STATUS "cluster test skipped: this machine gives no private network namespace (unshare --net failed)")
  cmake_language(EXIT 77)
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(CHMOD "${WORK}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_WRITE WORLD_EXECUTE)
list(TRANSFORM OCTAVE PREPEND "'" OUTPUT_VARIABLE quoted)
list(TRANSFORM quoted APPEND "'")
string(JOIN " " octave_command ${quoted})
file(WRITE "${WORK}/client.m" "
pkg load parallel
addpath('${EXAMPLES}'); addpath('${MODULES}');
[X, y] = svm_read_libsvm(fullfile('${EXAMPLES}', 'data', 'heart_scale.txt'), 13);
X = X(1:80, :); y = y(1:80);
serial = svm_grid(X, y, [0.5, 2], [0.05, 0.2], 1);
hostname = strtrim(nthargout(2, @system, 'hostname'));
for attempt = 1:50
  try
    c = pconnect({hostname}, struct('use_tls', false));
    break;
  catch
    pause(0.2);
  end
end
reval(sprintf('addpath(''%s''); addpath(''%s'');', '${EXAMPLES}', '${MODULES}'), c(2));
remote = svm_grid(X, y, [0.5, 2], [0.05, 0.2], c);
sclose(c);
same = numel(remote) == numel(serial);
for k = 1:numel(serial)
  same = same && isequal(typecast(remote(k).alpha, 'uint64'), typecast(serial(k).alpha, 'uint64'));
end
printf('cluster grid: %d trainings on the server, same bits as serial: %d\\n', numel(remote), same);
exit(! same);
")
file(WRITE "${WORK}/run.sh" "set -e
ip link set lo up
HOME='${WORK}' '${SETPRIV}' --reuid=nobody --regid=nogroup --clear-groups '${PSERVER}' --octave-binary=/usr/bin/octave-cli --no-auth
pidfile=/tmp/.octave-\$(hostname).pid
trap 'kill \$(cat \$pidfile) 2>/dev/null; rm -f \$pidfile' EXIT
${octave_command} --eval \"source('${WORK}/client.m')\"
")
execute_process(COMMAND ${UNSHARE} --net --mount sh "${WORK}/run.sh" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the cluster grid failed (${rc})")
endif()
