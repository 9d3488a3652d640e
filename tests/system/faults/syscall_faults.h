// The plan of the fault-injecting build of the binary (flopdup_faulty), as
// its environment carries it.
//
// FLOPDUP_FAULTS: rules separated by ';', each "kind,filter,nth,action":
//   kind    a wrapped call: open close read write pread pwrite fstat stat
//           lstat fsync ftruncate posix_fallocate unlink ppoll tcgetattr
//           tcsetattr fstatvfs; open-write: only the opens for writing
//   filter  a part of the path the call is on (for calls on a descriptor,
//           the path it was opened with); empty: any
//   nth     the call, counted from 1 among the calls of that kind whose
//           path matches, that the action hits; 0: none, only counted
//   action  an errno name (EIO, ENOSPC, EINTR, EEXIST ...): the call fails
//           with it; "short": a transfer moves half its bytes; "lie": a
//           transfer reports all its bytes and moves none; on a path,
//           "link=VICTIM": the file is replaced by a hard link to VICTIM
//           just before the call, "replace": the file is moved to
//           PATH.moved and a stranger's file made at PATH
// FLOPDUP_FAULTS_LOG: a file that gets "fired I" when rule I acts and, when
// the program ends through exit, "count I N" with the calls rule I saw.
#pragma once

#include <string>

constexpr const char *FAULTS_PLAN = "FLOPDUP_FAULTS";
constexpr const char *FAULTS_LOG = "FLOPDUP_FAULTS_LOG";
