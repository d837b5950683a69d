// The rxa commands that live in files of their own; rxa.cpp dispatches to them. Each takes the
// arguments after the command word and returns the exit status (RxaCommon.h).
#pragma once

// rxa make-patch: a signed patch executable from an old and a new game tree (RxaMakePatch.cpp).
int MakePatch(int argc, char **argv);

// rxa show: what a patch will do when the stager runs it, without running it (RxaShow.cpp).
int Show(int argc, char **argv);
