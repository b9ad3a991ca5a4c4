// The paginator under the element name the book view still makes it by.
import { Paginator } from './bq_paginator';

customElements.define('foliate-paginator', class extends Paginator {});
