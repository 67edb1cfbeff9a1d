// The twelve MDR kernels: risk-table builders (classOne ... classFour), their
// scorers (evalClassOne ... evalClassFour) and their predictors (classifyOne
// ... classifyFour), for combinations of one to four SNPs.
//
// Genotype data hold one row per individual and one column per SNP of the
// combination; status holds one entry per individual. Every argument is
// taken by value and every result is a new object.
#ifndef VARNOK_KERNELS_H
#define VARNOK_KERNELS_H

#include "armadillo.h"

// Risk tables: 1.0 marks a high-risk genotype cell, 0.0 a low-risk one.
arma::Col<double> classOne(arma::Col<double> geno, arma::Col<double> status, double threshold);
arma::Mat<double> classTwo(arma::Mat<double> geno, arma::Col<double> status, double threshold);
arma::Cube<double> classThree(arma::Mat<double> geno, arma::Col<double> status, double threshold);
arma::Cube<double> classFour(arma::Mat<double> geno, arma::Col<double> status, double threshold);

// Evaluation vectors: TP, FP, TN, FN, sensitivity, specificity, balanced accuracy.
arma::Col<double> evalClassOne(arma::Col<double> geno, arma::Col<double> table, arma::Col<double> status);
arma::Col<double> evalClassTwo(arma::Mat<double> geno, arma::Mat<double> table, arma::Col<double> status);
arma::Col<double> evalClassThree(arma::Mat<double> geno, arma::Cube<double> table, arma::Col<double> status);
arma::Col<double> evalClassFour(arma::Mat<double> geno, arma::Cube<double> table, arma::Col<double> status);

// Predictions: each individual's cell label, or 2.0 when it cannot be classified.
arma::Col<double> classifyOne(arma::Col<double> geno, arma::Col<double> table);
arma::Col<double> classifyTwo(arma::Mat<double> geno, arma::Mat<double> table);
arma::Col<double> classifyThree(arma::Mat<double> geno, arma::Cube<double> table);
arma::Col<double> classifyFour(arma::Mat<double> geno, arma::Cube<double> table);

#endif
