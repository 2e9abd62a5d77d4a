t <- {x = 2.75, s = "2", flag = 1, yes = true, k = null, k3 = 3, name = "n", ptr = null};
arr <- [5, 1.5, true];
function f() {}
