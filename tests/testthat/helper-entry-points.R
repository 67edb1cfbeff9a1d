# The three native entry points, called as R code in the package would call them.
calcDistances <- function(x) .Call("calcDistances", x, PACKAGE = "Varnok")

mdrEnsemble <- function(testGeno, order, testStatus, threshold, top, trainStatus, trainGeno) {
  .Call("mdrEnsemble", testGeno, order, testStatus, threshold, top, trainStatus, trainGeno,
        PACKAGE = "Varnok")
}

# Arguments 6 and 8 are never read by the library.
mdr <- function(geno, maxOrder, status, threshold = 1L, folds = 0L, topSize = 5L,
                anchorSnp = 0L, unread6 = NULL, unread8 = NULL) {
  .Call("mdr", geno, maxOrder, status, threshold, folds, unread6, topSize, unread8, anchorSnp,
        PACKAGE = "Varnok")
}
