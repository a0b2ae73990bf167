{{define "title"}}{{.Subject.Name}}{{end}}
{{define "current-subjects"}} aria-current="true"{{end}}
{{define "content"}}
<div class="section-head">
  <h1>{{.Subject.Name}}</h1>
  <div>
    <a class="button" href="/subjects/{{.Subject.ID}}/update">{{T "Edit"}}</a>
    <button type="button" class="danger-button" data-delete="/subjects/{{.Subject.ID}}/delete" data-dependents="/subjects/{{.Subject.ID}}/dependents" data-confirm="{{T "Delete the subject {1}?" .Subject.Name}}">{{T "Delete"}}</button>
  </div>
</div>
<p class="muted">{{T "Last changed"}}: {{T "{1,date,local} at {1,time=short,local}" .Subject.UpdatedAt}}</p>
<h2>{{T "Teachers"}}</h2>
{{if .Teachers}}
<ul>
  {{range .Teachers}}<li><a href="/teachers/{{.ID}}">{{.Name}} {{.Surname}}</a></li>{{end}}
</ul>
{{else}}
<p class="muted">{{T "No teacher teaches this subject."}}</p>
{{end}}
<p><a href="/subjects">{{T "All subjects"}}</a></p>
{{end}}
