// Recursion: naive fibonacci, almost nothing but calls, returns and small integer arithmetic.
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
print(fib(28) + "\n");
