// A stand-in for the system's cryptography library that offers none of its functions: a run that
// finds it first reaches no verdict on the archive's signature.
