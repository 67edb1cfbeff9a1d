# The native library's entry points are found by their symbol names.
#' @useDynLib Varnok
#' @importFrom Rcpp evalCpp
NULL
