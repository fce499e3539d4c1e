#ifndef PROGRAM_RUNNER_H
#define PROGRAM_RUNNER_H

#include <QByteArrayList>
#include <QString>
#include <QStringList>

// Every outside program the panel starts, but the about program that the
// shell runs, goes through here: started directly (no shell), with the
// panel's environment and working directory, waited for without a time limit.
namespace ProgramRunner {

enum class Output {
    Shared, // the program writes to the panel's own standard output and error
    Discarded, // its output is not read and not shown
};

// What run() returns when the program could not be started or did not exit
// normally (killed by a signal).
constexpr int failed = -1;

// The program's exit status, or failed.
int run(const QString &program, const QStringList &arguments, Output output);

// Sets an environment variable for the panel alone, when it is not set
// already: the programs it starts get the environment the panel was given.
void setOwnVariable(const char *name, const char *value);

// The names setOwnVariable() has set, for a program started another way.
QByteArrayList ownVariables();

}

#endif // PROGRAM_RUNNER_H
