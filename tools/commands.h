// The commands of deviva, each in its own file; argv[1] is the command's name.
#pragma once

int listCommand(int argc, char** argv);
int extractCommand(int argc, char** argv);
int testCommand(int argc, char** argv);
int addCommand(int argc, char** argv);
int putCommand(int argc, char** argv);
int catCommand(int argc, char** argv);
int deleteCommand(int argc, char** argv);
int renameCommand(int argc, char** argv);
int commentCommand(int argc, char** argv);
